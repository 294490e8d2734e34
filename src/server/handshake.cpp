// The join handshake with its watchdog, and the listing reply.
#include "server/handshake.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/fatal.h"
#include "base/mutex.h"
#include "server/allowance.h"
#include "wire/codec.h"
#include "game/game.h"
#include "game/player.h"
#include "net/event_loop.h"
#include "server/server_metrics.h"

namespace brikal::server {

namespace {

constexpr std::chrono::seconds kSpareWatchdog{2};

// Listings per connection: a bucket of kListingBurst, refilled at kListingsPerSecond; a
// request beyond it is not answered. A browser asks once, and again when its player asks.
constexpr double kListingsPerSecond = 2;
constexpr double kListingBurst = 4;

}  // namespace

// Connections taken in whose handler has not had its end yet.
struct Handshake::Admitted {
  Mutex mu;
  CondVar none;  // conns became empty
  std::map<net::Conn*, std::weak_ptr<net::Conn>> conns BRIKAL_GUARDED_BY(mu);
  bool stopping BRIKAL_GUARDED_BY(mu) = false;

  // Refuses further connections, closes every one taken in and waits until each handler
  // has had its end, so that none runs once the server is gone.
  void CloseAll() {
    std::vector<net::ConnPtr> open;
    {
      MutexLock lock(mu);
      stopping = true;
      for (auto it = conns.begin(); it != conns.end();) {
        if (auto c = it->second.lock()) {
          open.push_back(std::move(c));
          ++it;
        } else {
          it = conns.erase(it);
        }
      }
    }
    for (const auto& c : open) c->Close();
    open.clear();
    MutexLock lock(mu);
    none.Wait(mu, [&] {
      mu.AssertHeld();
      return conns.empty();
    });
  }
};

// The server's log as its connections report to it (a peer closed for not reading, a fault of
// its input): cleared
// when the server stops, so that a late report is dropped instead of reaching a server that
// is gone.
struct Handshake::ConnLog {
  Mutex mu;
  LobbyView* view BRIKAL_GUARDED_BY(mu) = nullptr;

  void Report(int64_t player, const std::string& why) { Line(player, "closed: " + why); }
  void Line(int64_t player, const std::string& text) {
    MutexLock lock(mu);
    if (view) view->Log("connection of player " + std::to_string(player) + " " + text);
  }
  void Clear() {
    MutexLock lock(mu);
    view = nullptr;
  }
};

// The listing as encoded for every asker that made no game of its own: built at most once per
// timing.listingAge, however many ask.
struct Handshake::SharedListing {
  Mutex mu;
  std::chrono::steady_clock::time_point builtAt BRIKAL_GUARDED_BY(mu){};
  wire::CommandPtr line BRIKAL_GUARDED_BY(mu);
};

struct Handshake::Join {
  std::atomic<bool> placed{false};
  Allowance listings;          // on the connection's loop thread only
  bool refused = false;  // after a refusal nothing is read, only waited out
  RoomPtr room;
  std::string address;         // for the per-address limit on custom games
  bool spare = false;          // listings only, then closed
  std::shared_ptr<void> hold;  // released when the connection ends
};

Handshake::Handshake(Lobby& lobby, LobbyView& view, const Timing& timing, int logLevel)
    : lobby_(lobby),
      view_(view),
      timing_(timing),
      logLevel_(logLevel),
      admitted_(std::make_shared<Admitted>()),
      connLog_(std::make_shared<ConnLog>()),
      listing_(std::make_unique<SharedListing>()) {
  MutexLock lock(connLog_->mu);
  connLog_->view = &view;
}

Handshake::~Handshake() { Stop(); }

void Handshake::Start(IncomingQueue& queue) {
  auto t = Task::Start([this, &queue](const StopToken&) { accept(queue); });
  if (!t) fatal(t.error().message);
  accept_ = std::move(t.value());
}

void Handshake::Stop() {
  connLog_->Clear();
  accept_.Join();
  admitted_->CloseAll();  // handshakes and handlers end
}

void Handshake::accept(IncomingQueue& queue) {
  while (auto in = queue.Recv()) {
    if (!in->Conn) continue;
    SeatPtr seat = NewSeat(in->Name, in->Conn, lobby_.Now());
    net::ConnPtr conn = in->Conn;
    {
      MutexLock lock(admitted_->mu);
      if (admitted_->stopping) {
        conn->Close();
        continue;
      }
      admitted_->conns[conn.get()] = conn;
    }
    openConns_.fetch_add(1);
    counters::Accepted();
    if (logLevel_ >= 1) {
      // A peer closed for not reading is noted once; never waiting on a full log.
      conn->SetOverflowLog([log = connLog_, weak = std::weak_ptr<net::Conn>(conn)](const std::string& why) {
        const auto c = weak.lock();
        log->Report(c ? c->Player() : 0, why);
      });
    }
    // Faults of its input, a line a minute at most.
    conn->SetFaultLog([log = connLog_, weak = std::weak_ptr<net::Conn>(conn)](const std::string& what) {
      const auto c = weak.lock();
      log->Line(c ? c->Player() : 0, what);
    });
    handleNewPlayer(seat, *in);
  }
}

void Handshake::handleNewPlayer(const SeatPtr& seat, IncomingPlayer& in) {
  const net::ConnPtr conn = seat->Conn;
  auto join = std::make_shared<Join>();
  seat->address = in.Hosted ? in.Hosted->address : in.Address;
  seat->via = in.Hosted ? in.Hosted->service : in.Address.empty() ? "socket" : "tcp";
  join->address = std::move(in.Address);
  join->spare = in.Spare;
  join->hold = std::move(in.Hold);
  // A banned address is told why and gets nothing else, not even a listing: refused before
  // the handler can read a line.
  const std::string refusal = view_.RefuseConnection(seat->address);
  join->refused = !refusal.empty();
  // The watchdog, on the connection's own loop: unless placed by then, the connection is
  // closed when this deadline passes.
  // A connection on a spare descriptor has a short one: the next newcomer needs it.
  const Duration watchdog = join->spare ? std::min<Duration>(timing_.joinWatchdog, kSpareWatchdog) : timing_.joinWatchdog;
  conn->Loop().At(std::chrono::steady_clock::now() + watchdog, [weak = std::weak_ptr<net::Conn>(conn), join] {
    if (join->placed.load()) return;
    if (auto c = weak.lock()) c->Close();
  });
  // The handler holds the seat, hence the connection, until its end: then it lets go.
  conn->SetHandler([this, seat, join, admitted = admitted_, key = conn.get()](wire::CommandPtr command) {
    if (!command) {
      // A seat whose connection ended leaves its game now: a closed peer's goodbye may never
      // have been read (a write to it fails first), and a seat left for the closed-player
      // pass would go out in every pass and roster until then.
      if (join->room && seat->Conn) join->room->RemovePlayer(seat->Conn->Player());
      join->room.reset();
      join->hold.reset();
      openConns_.fetch_sub(1);
      MutexLock lock(admitted->mu);
      admitted->conns.erase(key);
      admitted->none.NotifyAll();
      return;  // the server may be gone from here on
    }
    if (join->room) {
      handleGameCommand(view_, seat, join->room, command);
    } else {
      joinStep(seat, *join, command);
    }
  }, [seat, join](std::string_view line) {
    // A placed player's playfield copies, the bulk of what players send, skip the records.
    return join->room ? handlePlayfieldLine(seat, join->room, line) : wire::CommandUnknown;
  });
  if (!refusal.empty()) {
    SendLobbyMessage(*seat, refusal);
    conn->CloseWhenWritten();
  }
}

void Handshake::joinStep(const SeatPtr& seat, Join& join, const wire::CommandPtr& command) {
  if (join.refused) return;
  if (command->Command() == wire::CommandListGames) {
    if (!join.listings.Take(std::chrono::steady_clock::now(), kListingsPerSecond, kListingBurst)) return;
    sendListing(seat->Conn, join.address);
    // A spare descriptor goes back as soon as the reply is out: the next newcomer needs it.
    if (join.spare) seat->Conn->CloseWhenWritten();
    return;
  }
  const auto* request = wire::As<wire::GameCommandJoinGame>(*command);
  if (!request) return;
  if (join.spare) {
    counters::Refused(counters::Refusal::kServerFull);
    SendLobbyMessage(*seat, "Failed to join game - Server is full");
    join.refused = true;
    seat->Conn->CloseWhenWritten();
    return;
  }
  seat->player->Name = game::Nickname(request->Name);  // not in any game yet: nobody else reads it
  seat->version = request->Version;
  const LobbyView::Admittance admit = view_.Admit(seat->address, seat->player->Name);
  if (!admit.refusal.empty()) {
    SendLobbyMessage(*seat, admit.refusal);
    join.refused = true;
    seat->Conn->CloseWhenWritten();
    return;
  }
  const bool custom = !request->Listing.Name.empty();
  RoomPtr room = lobby_.FindGame(seat, request->GameID, request->Listing, join.address);
  if (!room) {
    join.refused = true;
    return;
  }
  join.placed.store(true);
  join.room = room;
  const game::GamePtr& game = room->game;
  std::string playerName, gameName;
  {
    game::Game::Locked lock(*game);
    playerName = seat->player->Name;
    gameName = room->Name;
  }
  const std::string from = seat->address.empty() ? ""
                           : seat->via == "tcp"  ? " from " + seat->address
                                                 : " from " + seat->address + " over " + seat->via;
  if (custom) {
    game->Logf(0, "Player %s created new game %s%s", playerName.c_str(), gameName.c_str(), from.c_str());
  } else {
    game->Logf(0, "Player %s joined %s%s", playerName.c_str(), gameName.c_str(), from.c_str());
  }
  for (const std::string& line : admit.welcome) SendLobbyMessage(*seat, line);
}

namespace {

// Keeps the listing's first games, in order, as many as fit in one line a reader accepts, and
// gives that line.
std::string FitListing(wire::GameCommandListGames& reply) {
  std::string line = wire::Encode(reply);
  if (line.size() <= wire::kMaxLineLength + 1) return line;  // the common case: one encoding
  std::vector<wire::ListedGame> all;
  all.swap(reply.Games);
  // What one game adds: its own encoding in a listing of one, less that listing's frame. The
  // frame is the same for every non-empty listing, so it is measured once with two copies.
  wire::GameCommandListGames probe;
  probe.Games = {all.front()};
  const std::size_t one = wire::Encode(probe).size();
  probe.Games.push_back(all.front());
  const std::size_t frame = 2 * one - wire::Encode(probe).size() + 1;  // line feed included
  std::size_t size = frame;
  for (wire::ListedGame& g : all) {
    probe.Games = {g};
    const std::size_t text = wire::Encode(probe).size() - frame;
    const std::size_t next = size + text + (reply.Games.empty() ? 0 : 1);
    if (next > wire::kMaxLineLength + 1) break;
    size = next;
    reply.Games.push_back(std::move(g));
  }
  return wire::Encode(reply);
}

}  // namespace

wire::CommandPtr Handshake::listing(const std::string& asker) {
  // While the server stops, the listing says so in place of the games, which admit nobody.
  if (const std::string notice = view_.ListingNotice(); !notice.empty()) {
    wire::GameCommandListGames reply;
    reply.Games.push_back({.ID = 0, .Name = notice});
    return std::make_shared<wire::GameCommandEncoded>(wire::CommandListGames, wire::Encode(reply));
  }
  const auto build = [&] {
    wire::GameCommandListGames reply;
    reply.Games = lobby_.ListGames(asker);
    // Written as encoded here: the line was measured, so it is not encoded again.
    return std::make_shared<wire::GameCommandEncoded>(wire::CommandListGames, FitListing(reply));
  };
  // One with games of its own sees them first: its listing is its own.
  if (lobby_.HasGamesOf(asker)) return build();
  MutexLock lock(listing_->mu);
  const auto now = std::chrono::steady_clock::now();
  if (!listing_->line || now - listing_->builtAt >= timing_.listingAge) {
    listing_->line = build();
    listing_->builtAt = now;
  }
  return listing_->line;
}

void Handshake::sendListing(const net::ConnPtr& conn, const std::string& asker) {
  if (!conn || conn->Terminated()) return;
  conn->Write(listing(asker));
}

}  // namespace brikal::server
