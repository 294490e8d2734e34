// The client's join handshake.
#include "game/join.h"

#include "base/escape.h"
#include "net/conn_inbox.h"

namespace brikal::game {

Result<ClientGamePtr> JoinGame(const net::ConnPtr& conn, std::string_view name, int64_t gameID,
                               const wire::ListedGame* listing, LogQueuePtr logger, event::ChangeSignalPtr changes,
                               const TimerSource& timers, const Timing& timing) {
  if (!conn) return ClientGamePtr{};
  const std::shared_ptr<net::Inbox> in = net::OpenInbox(conn);
  if (!conn->Terminated()) {
    auto join = std::make_shared<wire::GameCommandJoinGame>();
    join->Name = std::string(name);
    join->GameID = gameID;
    if (listing) {
      join->Listing.Name = listing->Name;
      join->Listing.MaxPlayers = listing->MaxPlayers;
      join->Listing.SpeedLimit = listing->SpeedLimit;
    }
    conn->Write(join);
  }
  ClientGamePtr g;
  const wire::GameCommandStartGame* start = nullptr;
  wire::CommandPtr startCmd;
  while (!start) {
    auto c = in->Recv();
    if (!c) return ClientGamePtr{};  // closed before the match started
    if (!*c) continue;
    const wire::GameCommandInterface& cmd = **c;
    if (auto* m = wire::As<wire::GameCommandMessage>(cmd)) {
      const std::string text = ChatLine(g ? g->game.get() : nullptr, m->Player, m->Message);
      if (g) {
        g->game->LogLine(0, text);
      } else if (logger) {
        logger->Send(EscapeControls(text));
      }
    } else if (auto* ack = wire::As<wire::GameCommandJoinGame>(cmd)) {
      if (g) continue;
      auto made = NewClientGame([conn](wire::CommandPtr command) { conn->Write(std::move(command)); }, logger, changes,
                                timers, timing);
      if (!made.ok()) return made.error();
      g = std::move(made.value());
      g->LocalPlayer = ack->PlayerID;  // no task of the game runs yet
    } else if (auto* u = wire::As<wire::GameCommandUpdateGame>(cmd)) {
      if (g) g->processUpdateGame(*u);
    } else if (auto* s = wire::As<wire::GameCommandStartGame>(cmd)) {
      if (g) {
        start = s;
        startCmd = *c;
      }
    }
  }
  {
    Game::Locked l(*g->game);
    g->startL(start->Seed);
    if (start->Started) {
      if (PlayerPtr local = g->game->FindPlayer(g->LocalPlayer)) {
        WithMatrix(local->Matrix, [](mino::Matrix& m) {
          m.AssertHeld();
          m.GameOver = true;
        });
      }
    }
  }
  if (Status s = g->startCommandTask(conn, in); !s.ok()) return s.error();
  return g;
}

}  // namespace brikal::game
