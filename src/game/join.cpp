// The client's join handshake.
#include "game/join.h"

#include "base/escape.h"
#include "net/conn_inbox.h"
#include "wire/delta.h"

namespace brikal::game {

// Turns a connection into a started ClientGame: the constructor sends the join request, take
// handles the answers one at a time, and finish starts the match and the command task. Wait blocks
// for answers while Poll takes those already there; both stop at the start command, so later
// commands stay in the inbox for the command task. The acknowledgement has to come first, since it
// creates the game, and a roster or start without one is dropped.
Joining::Joining(const net::ConnPtr& conn, std::string_view name, int64_t gameID, const wire::ListedGame* listing,
                 LogQueuePtr logger, event::ChangeSignalPtr changes, const TimerSource& timers, const Timing& timing)
    : conn_(conn), logger_(std::move(logger)), changes_(std::move(changes)), timers_(timers), timing_(timing) {
  if (!conn_) return;
  // Opened before the request is written, so the answers have somewhere to go.
  in_ = net::OpenInbox(conn_);
  if (conn_->Terminated()) return;
  auto join = std::make_shared<wire::GameCommandJoinGame>();
  join->Name = std::string(name);
  join->GameID = gameID;
  join->Version = wire::kDeltaVersion;  // an older server leaves it out of its acknowledgement
  if (listing) {
    join->Listing.Name = listing->Name;
    join->Listing.MaxPlayers = listing->MaxPlayers;
    join->Listing.SpeedLimit = listing->SpeedLimit;
  }
  conn_->Write(join);
}

Status Joining::take(const wire::CommandPtr& c) {
  if (!c) return {};
  const wire::GameCommandInterface& cmd = *c;
  if (auto* m = wire::As<wire::GameCommandMessage>(cmd)) {
    if (g_) {
      Game::Locked l(*g_->game);
      g_->messageL(*m);
    } else if (logger_) {
      logger_->Send(EscapeControls(ChatLine(nullptr, m->Player, m->Message)));
    }
  } else if (auto* ack = wire::As<wire::GameCommandJoinGame>(cmd)) {
    // A second acknowledgement is ignored; building again would throw away the game and the roster
    // it has taken.
    if (g_) return {};
    auto made = NewClientGame([conn = conn_](wire::CommandPtr command) { conn->Write(std::move(command)); }, logger_,
                              changes_, timers_, timing_);
    if (!made.ok()) return made.error();
    g_ = std::move(made.value());
    g_->LocalPlayer = ack->PlayerID;  // no task of the game runs yet
    g_->DeltaForm = ack->Version >= wire::kDeltaVersion;
  } else if (auto* u = wire::As<wire::GameCommandUpdateGame>(cmd)) {
    if (g_) g_->processUpdateGame(*u);
  } else if (wire::As<wire::GameCommandStartGame>(cmd)) {
    if (g_) start_ = std::static_pointer_cast<const wire::GameCommandStartGame>(c);
  }
  return {};
}

Result<ClientGamePtr> Joining::finish() {
  // Set before anything can fail, and because g_ is moved out below: a later Poll or Wait then
  // returns null instead of using an empty g_.
  done_ = true;
  {
    // start_ is set only once g_ exists, so both can be used here.
    Game::Locked l(*g_->game);
    g_->matchStartL(*start_);
  }
  if (Status s = g_->startCommandTask(conn_, in_); !s.ok()) return s.error();
  return std::move(g_);
}

Result<std::optional<ClientGamePtr>> Joining::Poll() {
  if (done_) return std::optional<ClientGamePtr>(ClientGamePtr{});
  if (!in_) {
    done_ = true;
    return std::optional<ClientGamePtr>(ClientGamePtr{});
  }
  while (!start_) {
    // Read before TryRecv on purpose: asked afterwards, it could report a close that came just
    // after an empty TryRecv, and a start delivered in between would be lost.
    const bool closed = in_->Closed();
    auto c = in_->TryRecv();
    if (!c) {
      if (!closed) return std::optional<ClientGamePtr>();
      done_ = true;
      return std::optional<ClientGamePtr>(ClientGamePtr{});  // closed before the match started
    }
    if (Status s = take(*c); !s.ok()) return s.error();
  }
  auto g = finish();
  if (!g.ok()) return g.error();
  return std::optional<ClientGamePtr>(std::move(g.value()));
}

Result<ClientGamePtr> Joining::Wait() {
  if (done_ || !in_) return ClientGamePtr{};
  while (!start_) {
    auto c = in_->Recv();
    if (!c) return ClientGamePtr{};  // closed before the match started
    if (Status s = take(*c); !s.ok()) return s.error();
  }
  return finish();
}

Result<ClientGamePtr> JoinGame(const net::ConnPtr& conn, std::string_view name, int64_t gameID,
                               const wire::ListedGame* listing, LogQueuePtr logger, event::ChangeSignalPtr changes,
                               const TimerSource& timers, const Timing& timing) {
  Joining joining(conn, name, gameID, listing, std::move(logger), std::move(changes), timers, timing);
  return joining.Wait();
}

}  // namespace brikal::game
