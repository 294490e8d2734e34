// The lobby: the table of games, admission, the join handshake with its watchdog, listings,
// placement, auto-start countdowns and the reaper.
#include "server/lobby.h"

#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/metrics.h"
#include "base/mutex.h"
#include "base/saturate.h"
#include "event/event.h"
#include "wire/codec.h"
#include "game/game.h"
#include "net/event_loop.h"
#include "server/handler.h"
#include "game/player.h"

namespace brikal::server {

namespace {

constexpr int64_t kLimitMax = 999;
constexpr std::chrono::seconds kSpareWatchdog{2};

struct DefaultGame {
  const char* name;
  int64_t speedLimit;
};
constexpr DefaultGame kDefaultGames[] = {
    {"No speed limit", 0},
    {"Speed limit 100", 100},
    {"Speed limit 40", 40},
};

// A lobby notice: player 0, since the player is not (yet) in a game.
void SendLobbyMessage(const game::PlayerPtr& player, const std::string& text) {
  auto m = std::make_shared<wire::GameCommandMessage>();
  m->Message = text;
  player->Write(std::move(m));
}

// Has room: no limit, or fewer players than the limit. Caller holds the game's lock.
bool HasRoomL(const game::Game& g) REQUIRES(g.Capability()) {
  return g.MaxPlayers == 0 || static_cast<int64_t>(g.Players.size()) < g.MaxPlayers;
}

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char buf[512];
  const int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// A game of the table. The server has no screen, so its games get no redraw signal at all: a
// draw request is then not posted, which is what discarding it on a task of its own would
// come to, without a thread per game. Its log lines go straight to the server's log, so a
// game has no thread of the lobby's either.
struct Server::GameEntry {
  RoomPtr room;
  std::string creator;  // the address that made this custom game, for the per-address limit

  // Ends the game's timers and its logging to the server's log. Never under the server's lock.
  void End() {
    if (!room) return;
    room->Shutdown();
    // A line written later (a removed player's handler) is dropped.
    room->game->SetLogSink(nullptr);
  }
  ~GameEntry() { End(); }
};

// Connections admitted by the lobby whose handler has not had its end yet.
struct Server::Admitted {
  std::mutex mu;
  std::condition_variable none;  // conns became empty
  std::map<net::Conn*, std::weak_ptr<net::Conn>> conns;
  bool stopping = false;
};

// The server's log as its connections report to it (a peer closed for not reading): cleared
// when the server stops, so that a late report is dropped instead of reaching a server that
// is gone.
struct Server::ConnLog {
  Mutex mu;
  Server* server GUARDED_BY(mu) = nullptr;

  void Report(int64_t player, const std::string& why) {
    MutexLock lock(mu);
    if (server) server->Log("connection of player " + std::to_string(player) + " closed: " + why);
  }
  void Clear() {
    MutexLock lock(mu);
    server = nullptr;
  }
};

namespace {

// Refuses further admissions, closes every admitted connection and waits until each handler
// has had its end, so that none runs once the server is gone.
void closeAdmitted(Server::Admitted& a) {
  std::vector<net::ConnPtr> open;
  {
    std::lock_guard lock(a.mu);
    a.stopping = true;
    for (auto it = a.conns.begin(); it != a.conns.end();) {
      if (auto c = it->second.lock()) {
        open.push_back(std::move(c));
        ++it;
      } else {
        it = a.conns.erase(it);
      }
    }
  }
  for (const auto& c : open) c->Close();
  open.clear();
  std::unique_lock lock(a.mu);
  a.none.wait(lock, [&] { return a.conns.empty(); });
}

}  // namespace

Server::Server(int logLevel, net::Executors exec, const Timing& timing)
    : exec_(exec),
      timing_(timing),
      logLevel_(logLevel),
      created_(std::chrono::system_clock::now()),
      admission_(exec.loops, timing, [this](const std::string& line) { Log(line); }),
      admitted_(std::make_shared<Admitted>()),
      connLog_(std::make_shared<ConnLog>()) {
  MutexLock lock(connLog_->mu);
  connLog_->server = this;
}

std::unique_ptr<Server> Server::NewServer(std::vector<std::shared_ptr<ServerInterface>> hosts, int logLevel,
                                          net::Executors exec, const Timing& timing) {
  std::unique_ptr<Server> s(new Server(logLevel, exec, timing));
  // No task can see the server yet, so the table is filled without its lock.
  for (const DefaultGame& d : kDefaultGames) {
    auto made = s->newRoomL();
    if (!made) fatal(made.error().message);
    const RoomPtr& room = *made;
    game::Game::Locked lock(*room->game);
    room->game->Name = d.name;
    room->game->SpeedLimit = d.speedLimit;
    room->Eternal = true;
  }
  Server* raw = s.get();
  auto accept = Task::Start([raw](const StopToken& stop) { raw->accept(stop); });
  if (!accept) fatal(accept.error().message);
  s->accept_ = std::move(accept.value());
  auto reaper = Task::Start([raw](const StopToken& stop) { raw->handle(stop); });
  if (!reaper) fatal(reaper.error().message);
  s->reaper_ = std::move(reaper.value());
  s->admission_.Host(std::move(hosts));
  return s;
}

Server::~Server() { Stop(); }

void Server::Stop() {
  if (stopped_.exchange(true)) return;
  connLog_->Clear();
  admission_.Stop();  // the accept task drains what is queued and ends
  accept_.Join();
  reaper_.RequestStop();
  reaper_.Join();
  closeAdmitted(*admitted_);  // handshakes and handlers end
  std::map<int64_t, std::unique_ptr<GameEntry>> all;
  {
    std::unique_lock lock(mu_);
    all.swap(games_);
  }
  all.clear();  // ends every game and its forwarding tasks
}

// --- Logging -------------------------------------------------------------------------------

void Server::SetLogger(std::shared_ptr<LogLines> logger) {
  std::lock_guard lock(loggerMu_);
  logger_ = std::move(logger);
}

std::shared_ptr<LogLines> Server::Logger() const {
  std::lock_guard lock(loggerMu_);
  return logger_;
}

void LogLines::Post(std::string line) {
  if (TrySend(std::move(line))) return;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  metrics::LogLineDropped();
}

std::optional<std::string> LogLines::Next() {
  if (auto line = TryNext()) return line;
  return Recv();
}

std::optional<std::string> LogLines::TryNext() {
  if (auto line = TryRecv()) return line;
  if (const int64_t n = dropped_.exchange(0, std::memory_order_relaxed); n > 0) {
    return std::to_string(n) + " log lines dropped";
  }
  return std::nullopt;
}

void Server::Log(const std::string& line) {
  if (auto l = Logger()) l->Post(line);
}

void Server::Logf(const char* format, ...) {
  auto l = Logger();
  if (!l) return;
  va_list args;
  va_start(args, format);
  std::string line = VFormat(format, args);
  va_end(args);
  l->Post(std::move(line));
}

// --- Games ---------------------------------------------------------------------------------

Result<RoomPtr> Server::newRoomL() {
  int64_t id = 1;
  while (games_.count(id) != 0) ++id;

  auto entry = std::make_unique<GameEntry>();
  auto made = NewRoom(nullptr, exec_.timers, timing_);
  if (!made) return made.error();
  const game::GamePtr& g = (*made)->game;
  g->ID = id;  // no task sees the game yet
  g->LogLevel = logLevel_;
  // The game writes to the server's log itself, so it needs no forwarding task.
  g->SetLogSink([this, prefix = "Game " + std::to_string(id) + ": "](std::string line) {
    if (auto l = Logger()) l->Post(prefix + line);
  });
  entry->room = *made;
  games_.emplace(id, std::move(entry));
  return *made;
}

game::GamePtr Server::GameByID(int64_t id) {
  auto lock = readLock();
  auto it = games_.find(id);
  return it == games_.end() ? nullptr : it->second->room->game;
}

std::vector<wire::ListedGame> Server::ListGames() {
  std::vector<wire::ListedGame> list;
  {
    // No game lock: a game stalled by one of its players (a write waiting on a peer that does
    // not read) must not hold up the lobby. Name, limits and ID are written only under the
    // server's lock held exclusively, when the game is made; the counts are atomic.
    auto lock = readLock();
    for (const auto& [id, entry] : games_) {
      const game::GamePtr& g = entry->room->game;
      if (g->Terminated.load()) continue;
      wire::ListedGame l;
      l.ID = g->ID;
      l.Name = g->Name;
      l.Players = g->PlayerCount();
      l.MaxPlayers = g->MaxPlayers;
      l.SpeedLimit = g->SpeedLimit;
      list.push_back(std::move(l));
    }
  }
  // More players first; then by name in byte order (std::string compares as unsigned char).
  std::stable_sort(list.begin(), list.end(), [](const wire::ListedGame& a, const wire::ListedGame& b) {
    if (a.Players != b.Players) return a.Players > b.Players;
    return a.Name < b.Name;
  });
  return list;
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

void Server::sendListing(const net::ConnPtr& conn) {
  if (!conn || conn->Terminated()) return;
  wire::GameCommandListGames reply;
  reply.Games = ListGames();
  // Written as encoded here: the line was measured, so it is not encoded again.
  conn->Write(std::make_shared<wire::GameCommandEncoded>(wire::CommandListGames, FitListing(reply)));
}

ServerFigures Server::Figures() {
  ServerFigures f;
  {
    auto lock = readLock();
    f.games = static_cast<int64_t>(games_.size());
    for (const auto& [id, entry] : games_) f.players = SatAdd(f.players, entry->room->game->PlayerCount());
  }
  f.connections = openConns_.load();
  return f;
}

wire::CommandPtr Server::StatsReply() {
  const ServerFigures f = Figures();
  auto reply = std::make_shared<wire::GameCommandStats>();
  reply->Created = wire::WireTime::Local(created_);
  reply->Players = f.players;
  reply->Games = f.games;
  return reply;
}

namespace {

// Room by the atomic player count; the limit is fixed once the game is made (under the
// server's lock, which the caller holds shared).
bool LooksRoomy(const game::Game& g) { return g.MaxPlayers == 0 || g.PlayerCount() < g.MaxPlayers; }

}  // namespace

RoomPtr Server::FindGame(const std::shared_ptr<game::Player>& player, int64_t gameID, const wire::ListedGame& listing,
                         const std::string& address) {
  if (!listing.Name.empty() || gameID < 0) {
    std::unique_lock lock(mu_);
    return findGameL(player, gameID, listing, address);
  }
  // An existing game: chosen under the server's lock held shared, then joined under its own
  // lock alone, so a game that is stalled waiting on one of its players holds up only this
  // joiner, never the lobby. Terminated and room are tested again under the game's lock; a
  // game that filled up meanwhile sends a request for any game on to the next candidate.
  for (int attempt = 0; attempt < 3; ++attempt) {
    RoomPtr room;
    {
      auto lock = readLock();
      if (gameID > 0) {
        auto it = games_.find(gameID);
        if (it != games_.end()) room = it->second->room;
      } else {
        for (const auto& [id, entry] : games_) {
          const game::Game& g = *entry->room->game;
          if (!g.Terminated.load() && LooksRoomy(g)) {
            room = entry->room;
            break;
          }
        }
      }
    }
    if (!room) break;
    game::Game::Locked gl(*room->game);
    if (room->game->Terminated.load() || !HasRoomL(*room->game)) {
      if (gameID > 0) break;
      continue;
    }
    placeL(room, player, gameID);
    return room;
  }
  SendLobbyMessage(player, gameID > 0 ? "Failed to join game - Player limit reached" : "Failed to join game");
  return nullptr;
}

RoomPtr Server::findGameL(const std::shared_ptr<game::Player>& player, int64_t gameID, const wire::ListedGame& listing,
                          const std::string& address) {
  // A new game: a custom one for a named listing, else a practice game.
  const bool custom = !listing.Name.empty();
  if (custom && !address.empty()) {
    int64_t live = 0;
    for (const auto& [id, entry] : games_) {
      live += entry->creator == address && !entry->room->game->Terminated.load();
    }
    if (live >= kPerAddressLimit) {
      SendLobbyMessage(player, "Failed to join game - Game limit reached");
      return nullptr;
    }
  }
  auto made = newRoomL();
  if (!made) {
    // Running out of threads must not end the server: refuse this join instead.
    Logf(custom ? "failed to create custom game: %s" : "failed to create local game: %s",
         EscapeControls(made.error().message).c_str());
    SendLobbyMessage(player, "Failed to join game");
    return nullptr;
  }
  RoomPtr room = *made;
  game::Game& g = *room->game;
  if (custom) games_.at(g.ID)->creator = address;
  game::Game::Locked gl(*room->game);
  if (custom) {
    g.Name = game::GameName(listing.Name);
    g.MaxPlayers = Clamp(listing.MaxPlayers, 0, kLimitMax);
    g.SpeedLimit = Clamp(listing.SpeedLimit, 0, kLimitMax);
  } else {
    room->Local = true;
  }
  placeL(room, player, gameID);
  return room;
}

void Server::placeL(const RoomPtr& room, const std::shared_ptr<game::Player>& player, int64_t gameID) {
  room->AddPlayerL(player);
  if (gameID == -1) {
    startAtOnce(room);
  } else if (room->game->Players.size() > 1) {
    initiateAutoStartL(room);
  } else if (!room->game->Started) {
    // Through the game, so that it follows the join acknowledgement.
    auto m = std::make_shared<wire::GameCommandMessage>();
    m->Message = "Waiting for at least two players to join...";
    room->game->WriteToL(player, std::move(m));
  }
}

void Server::startAtOnce(const RoomPtr& room) { room->StartAfter(Duration::zero(), true); }

void Server::initiateAutoStartL(const RoomPtr& room) {
  if (room->Starting || room->game->Started) return;
  room->Starting = true;
  room->StartAfter(timing_.startCountdown, false);
}

// --- Tasks ---------------------------------------------------------------------------------

void Server::accept(const StopToken&) {
  while (auto in = admission_.Incoming().Recv()) {
    if (!in->Conn) continue;
    game::PlayerPtr player = game::NewPlayer(in->Name, in->Conn);
    net::ConnPtr conn = in->Conn;
    {
      std::lock_guard lock(admitted_->mu);
      if (admitted_->stopping) {
        conn->Close();
        continue;
      }
      admitted_->conns[conn.get()] = conn;
    }
    openConns_.fetch_add(1);
    if (logLevel_ >= 1) {
      // A peer closed for not reading is noted once; never waiting on a full log.
      conn->SetOverflowLog([log = connLog_, weak = std::weak_ptr<net::Conn>(conn)](const std::string& why) {
        const auto c = weak.lock();
        log->Report(c ? c->Player() : 0, why);
      });
    }
    handleNewPlayer(player, *in);
  }
}

void Server::handle(const StopToken& stop) {
  while (stop.SleepFor(timing_.reaper)) RemoveTerminatedGames();
}

void Server::RemoveTerminatedGames() {
  std::vector<std::unique_ptr<GameEntry>> ended;
  {
    std::unique_lock lock(mu_);
    for (auto it = games_.begin(); it != games_.end();) {
      if (it->second->room->game->Terminated.load()) {
        ended.push_back(std::move(it->second));
        it = games_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (ended.empty()) return;
  ended.clear();  // ends their tasks, outside the server's lock
  // A minute of ended games can be tens of megabytes; without this the allocator keeps the
  // freed pages resident for good. Once a reap, and only after removing something.
  ::malloc_trim(0);
}

struct Server::Join {
  std::atomic<bool> placed{false};
  bool refused = false;  // after a refusal nothing is read, only waited out
  RoomPtr room;
  std::string address;         // for the per-address limit on custom games
  bool spare = false;          // listings only, then closed
  std::shared_ptr<void> hold;  // released when the connection ends
};

void Server::handleNewPlayer(const std::shared_ptr<game::Player>& player, IncomingPlayer& in) {
  const net::ConnPtr conn = player->Conn;
  auto join = std::make_shared<Join>();
  join->address = std::move(in.Address);
  join->spare = in.Spare;
  join->hold = std::move(in.Hold);
  // The watchdog, on the connection's own loop: unless placed by then, the connection is
  // closed when this deadline passes.
  // A connection on a spare descriptor has a short one: the next newcomer needs it.
  const Duration watchdog = join->spare ? std::min<Duration>(timing_.joinWatchdog, kSpareWatchdog) : timing_.joinWatchdog;
  conn->Loop().At(std::chrono::steady_clock::now() + watchdog,
                       [weak = std::weak_ptr<net::Conn>(conn), join] {
                         if (join->placed.load()) return;
                         if (auto c = weak.lock()) c->Close();
                       });
  // The handler holds the player, hence the connection, until its end: then it lets go.
  conn->SetHandler([this, player, join, admitted = admitted_, key = conn.get()](wire::CommandPtr command) {
    if (!command) {
      join->room.reset();
      join->hold.reset();
      openConns_.fetch_sub(1);
      std::lock_guard lock(admitted->mu);
      admitted->conns.erase(key);
      admitted->none.notify_all();
      return;  // the server may be gone from here on
    }
    if (join->room) {
      handleGameCommand(*this, player, join->room, command);
    } else {
      joinStep(player, *join, command);
    }
  }, [player, join](std::string_view line) {
    // A placed player's playfield copies, the bulk of what players send, skip the records.
    return join->room ? handlePlayfieldLine(player, join->room, line) : wire::CommandUnknown;
  });
}

void Server::joinStep(const std::shared_ptr<game::Player>& player, Join& join, const wire::CommandPtr& command) {
  if (join.refused) return;
  if (command->Command() == wire::CommandListGames) {
    sendListing(player->Conn);
    // A spare descriptor goes back as soon as the reply is out: the next newcomer needs it.
    if (join.spare) player->Conn->CloseWhenWritten();
    return;
  }
  const auto* request = wire::As<wire::GameCommandJoinGame>(*command);
  if (!request) return;
  if (join.spare) {
    SendLobbyMessage(player, "Failed to join game - Server is full");
    join.refused = true;
    player->Conn->CloseWhenWritten();
    return;
  }
  player->Name = game::Nickname(request->Name);  // not in any game yet: nobody else reads it
  const bool custom = !request->Listing.Name.empty();
  RoomPtr room = FindGame(player, request->GameID, request->Listing, join.address);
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
    playerName = player->Name;
    gameName = game->Name;
  }
  if (custom) {
    game->Logf(0, "Player %s created new game %s", playerName.c_str(), gameName.c_str());
  } else {
    game->Logf(0, "Player %s joined %s", playerName.c_str(), gameName.c_str());
  }
}

}  // namespace brikal::server
