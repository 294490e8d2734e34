// The lobby: the table of games, placement, auto-start countdowns and the reaper.
#include "server/lobby.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>

#include <algorithm>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/saturate.h"
#include "game/player.h"
#include "server/accept.h"
#include "server/server_metrics.h"

namespace brikal::server {

namespace {

constexpr int64_t kLimitMax = 999;

struct DefaultGame {
  const char* name;
  int64_t speedLimit;
};
constexpr DefaultGame kDefaultGames[] = {
    {"No speed limit", 0},
    {"Speed limit 100", 100},
    {"Speed limit 40", 40},
};

// Has room: no limit, or fewer players than the limit. Caller holds the game's lock.
bool HasRoomL(const Room& r) BRIKAL_REQUIRES(r.game->Capability()) {
  return r.MaxPlayers == 0 || static_cast<int64_t>(r.game->Players.size()) < r.MaxPlayers;
}

// Room by the atomic player count; the limit is fixed once the game is made (under the
// table's lock, which the caller holds shared).
bool LooksRoomy(const Room& r) { return r.MaxPlayers == 0 || r.game->PlayerCount() < r.MaxPlayers; }

// The network an address belongs to for the per-address limit on custom games: its /24 for
// IPv4, its /56 for IPv6 (one customer's allocation); the address itself when it is neither.
std::string NetworkOf(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    reinterpret_cast<unsigned char*>(&v4.s_addr)[3] = 0;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
    return std::string(text) + "/24";
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    std::fill(v6.s6_addr + 7, v6.s6_addr + 16, 0);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/56";
  }
  return address;
}

// One listed game with what orders it.
struct Listed {
  wire::ListedGame game;
  int group = 0;      // 0 eternal, 1 the asker's own, 2 the others
  uint64_t made = 0;  // newer games have higher numbers
};

}  // namespace

void SendLobbyMessage(const Seat& seat, const std::string& text) {
  auto m = std::make_shared<wire::GameCommandMessage>();
  m->Message = text;
  seat.Write(std::move(m));
}

// A game of the table. The server has no screen, so its games get no redraw signal at all: a
// draw request is then not posted, which is what discarding it on a task of its own would
// come to, without a thread per game. Its log lines go straight to the server's log, so a
// game has no thread of the lobby's either.
struct Lobby::GameEntry {
  RoomPtr room;
  std::string creator;  // the address that made this custom game, for the per-address limit
  std::string network;  // its network, for the same limit
  uint64_t made = 0;    // the table's count of games made when this one was
  bool eternal = false;  // one of the three that are always there

  // Ends the game's timers and its logging to the server's log. Never under the table's lock.
  void End() {
    if (!room) return;
    room->Shutdown();
    // A line written later (a removed player's handler) is dropped.
    room->game->SetLogSink(nullptr);
  }
  ~GameEntry() { End(); }
};

Lobby::Lobby(const TimerSource& timers, int logLevel, const Timing& timing, LogFn log)
    : timers_(timers), logLevel_(logLevel), timing_(timing), log_(std::move(log)) {
  {
    WriterLock lock(mu_);
    for (const DefaultGame& d : kDefaultGames) {
      auto made = newRoomL();
      if (!made) fatal(made.error().message);
      const RoomPtr& room = *made;
      game::Game::Locked gl(*room->game);
      room->Name = d.name;
      room->SpeedLimit = d.speedLimit;
      room->Eternal = true;
      games_.at(room->ID)->eternal = true;
    }
  }
  auto reaper = Task::Start([this](const StopToken& stop) {
    while (stop.SleepFor(timing_.reaper)) RemoveTerminatedGames();
  });
  if (!reaper) fatal(reaper.error().message);
  reaper_ = std::move(reaper.value());
}

Lobby::~Lobby() { Stop(); }

void Lobby::Stop() {
  reaper_.RequestStop();
  reaper_.Join();
  std::map<int64_t, std::unique_ptr<GameEntry>> all;
  {
    WriterLock lock(mu_);
    all.swap(games_);
  }
  all.clear();  // ends every game and its forwarding tasks
}

Result<RoomPtr> Lobby::newRoomL() {
  int64_t id = 1;
  while (games_.count(id) != 0) ++id;

  auto entry = std::make_unique<GameEntry>();
  auto made = NewRoom(nullptr, timers_, timing_);
  if (!made) return made.error();
  const game::GamePtr& g = (*made)->game;
  (*made)->ID = id;  // no task sees the game yet
  g->LogLevel = logLevel_;
  // The game writes to the server's log itself, so it needs no forwarding task.
  g->SetLogSink([log = log_, prefix = "Game " + std::to_string(id) + ": "](std::string line) { log(prefix + line); });
  entry->room = *made;
  entry->made = ++made_;
  games_.emplace(id, std::move(entry));
  return *made;
}

RoomPtr Lobby::RoomByID(int64_t id) {
  ReaderLock lock(mu_);
  auto it = games_.find(id);
  return it == games_.end() ? nullptr : it->second->room;
}

std::vector<RoomPtr> Lobby::Rooms() {
  ReaderLock lock(mu_);
  std::vector<RoomPtr> out;
  for (const auto& [id, g] : games_) {
    if (!g->room->game->Terminated.load()) out.push_back(g->room);
  }
  return out;
}

std::vector<wire::ListedGame> Lobby::ListGames(const std::string& asker) {
  std::vector<Listed> list;
  {
    // No game lock: a game stalled by one of its players (a write waiting on a peer that does
    // not read) must not hold up the lobby. Name, limits and ID are written only under the
    // table's lock held exclusively, when the game is made; the counts are atomic.
    ReaderLock lock(mu_);
    for (const auto& [id, entry] : games_) {
      const Room& r = *entry->room;
      if (r.game->Terminated.load()) continue;
      Listed l;
      l.game.ID = r.ID;
      l.game.Name = r.Name;
      const int64_t bots = std::clamp<int64_t>(r.Bots.load(), 0, r.game->PlayerCount());
      l.game.Players = r.game->PlayerCount() - bots;  // people; the bots are named after the game's name
      if (bots > 0) l.game.Name += " (" + std::to_string(bots) + (bots == 1 ? " bot)" : " bots)");
      l.game.MaxPlayers = r.MaxPlayers;
      l.game.SpeedLimit = r.SpeedLimit;
      l.group = entry->eternal ? 0 : (!asker.empty() && entry->creator == asker) ? 1 : 2;
      l.made = entry->made;
      list.push_back(std::move(l));
    }
  }
  std::sort(list.begin(), list.end(), [](const Listed& a, const Listed& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.game.Players != b.game.Players) return a.game.Players > b.game.Players;
    return a.group == 0 ? a.made < b.made : a.made > b.made;
  });
  std::vector<wire::ListedGame> games;
  games.reserve(list.size());
  for (Listed& l : list) games.push_back(std::move(l.game));
  return games;
}

bool Lobby::HasGamesOf(const std::string& address) {
  if (address.empty()) return false;
  ReaderLock lock(mu_);
  for (const auto& [id, entry] : games_) {
    if (entry->creator == address && !entry->room->game->Terminated.load()) return true;
  }
  return false;
}

Lobby::Counts Lobby::Count() {
  Counts c;
  ReaderLock lock(mu_);
  c.games = static_cast<int64_t>(games_.size());
  for (const auto& [id, entry] : games_) c.players = SatAdd(c.players, entry->room->game->PlayerCount());
  return c;
}

RoomPtr Lobby::candidate(int64_t gameID) {
  ReaderLock lock(mu_);
  if (gameID > 0) {
    auto it = games_.find(gameID);
    return it == games_.end() ? nullptr : it->second->room;
  }
  for (const auto& [id, entry] : games_) {
    if (!entry->room->game->Terminated.load() && LooksRoomy(*entry->room)) return entry->room;
  }
  return nullptr;
}

bool Lobby::takeJoin(const std::string& address) {
  if (address.empty() || timing_.joinRefill <= Duration::zero()) return true;
  const auto now = std::chrono::steady_clock::now();
  const double perSecond = 1 / std::chrono::duration<double>(timing_.joinRefill).count();
  MutexLock lock(joinsMu_);
  // Buckets that have refilled hold nothing worth keeping: a flood of addresses leaves no trace.
  if (joins_.size() > 4096) {
    const auto full = timing_.joinRefill * static_cast<int>(kJoinBurst);
    std::erase_if(joins_, [&](const auto& e) { return now - e.second.at > full; });
  }
  return joins_[address].Take(now, perSecond, kJoinBurst);
}

RoomPtr Lobby::FindGame(const SeatPtr& seat, int64_t gameID, const wire::ListedGame& listing,
                        const std::string& address) {
  // Each join tells every player of the game: an address that rejoins without pause would
  // make the server repeat the roster to all of them.
  if (!takeJoin(address)) {
    counters::Refused(counters::Refusal::kJoinRate);
    SendLobbyMessage(*seat, "Failed to join game - Joining too often, try again shortly");
    return nullptr;
  }
  if (!listing.Name.empty() || gameID < 0) {
    WriterLock lock(mu_);
    return newGameL(seat, gameID, listing, address);
  }
  // An existing game: chosen under the table's lock held shared, then joined under its own
  // lock alone, so a game that is stalled waiting on one of its players holds up only this
  // joiner, never the lobby. Terminated and room are tested again under the game's lock; a
  // game that filled up meanwhile sends a request for any game on to the next candidate.
  for (int attempt = 0; attempt < 3; ++attempt) {
    RoomPtr room = candidate(gameID);
    if (!room) break;
    game::Game::Locked gl(*room->game);
    if (room->game->Terminated.load() || !HasRoomL(*room)) {
      if (gameID > 0) break;
      continue;
    }
    placeL(room, seat, gameID);
    return room;
  }
  counters::Refused(counters::Refusal::kGameFull);
  SendLobbyMessage(*seat, gameID > 0 ? "Failed to join game - Player limit reached" : "Failed to join game");
  return nullptr;
}

RoomPtr Lobby::newGameL(const SeatPtr& seat, int64_t gameID, const wire::ListedGame& listing,
                        const std::string& address) {
  // A new game: a custom one for a named listing, else a practice game.
  const bool custom = !listing.Name.empty();
  const std::string network = custom ? NetworkOf(address) : std::string();
  if (custom && !address.empty()) {
    // Counted over the network: the addresses of one customer count as one.
    int64_t live = 0;
    for (const auto& [id, entry] : games_) {
      live += entry->network == network && !entry->room->game->Terminated.load();
    }
    if (live >= timing_.limits.gamesPerAddress) {
      counters::Refused(counters::Refusal::kGameLimit);
      SendLobbyMessage(*seat, "Failed to join game - Game limit reached");
      return nullptr;
    }
  }
  auto made = newRoomL();
  if (!made) {
    // Running out of threads must not end the server: refuse this join instead.
    log_(std::string(custom ? "failed to create custom game: " : "failed to create local game: ") +
         EscapeControls(made.error().message));
    SendLobbyMessage(*seat, "Failed to join game");
    return nullptr;
  }
  RoomPtr room = *made;
  if (custom) {
    GameEntry& entry = *games_.at(room->ID);
    entry.creator = address;
    entry.network = network;
  }
  game::Game::Locked gl(*room->game);
  if (custom) {
    room->Name = game::GameName(listing.Name);
    room->MaxPlayers = Clamp(listing.MaxPlayers, 0, kLimitMax);
    room->SpeedLimit = Clamp(listing.SpeedLimit, 0, kLimitMax);
  } else {
    room->Local = true;
  }
  placeL(room, seat, gameID);
  return room;
}

void Lobby::placeL(const RoomPtr& room, const SeatPtr& seat, int64_t gameID) {
  room->AddPlayerL(seat);
  if (gameID == -1) {
    room->StartAfter(Duration::zero(), true);
  } else if (room->game->Players.size() > 1) {
    initiateAutoStartL(room);
  } else if (!room->game->Started) {
    // Through the game, so that it follows the join acknowledgement.
    auto m = std::make_shared<wire::GameCommandMessage>();
    m->Message = "Waiting for at least two players to join...";
    room->WriteToL(*seat, std::move(m));
  }
}

void Lobby::initiateAutoStartL(const RoomPtr& room) {
  if (room->Starting || room->game->Started) return;
  room->Starting = true;
  room->StartAfter(timing_.startCountdown, false);
}

void Lobby::RemoveTerminatedGames() {
  std::vector<std::unique_ptr<GameEntry>> ended;
  {
    WriterLock lock(mu_);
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
  ended.clear();  // ends their tasks, outside the table's lock
  // A minute of ended games can be tens of megabytes; without this the allocator keeps the
  // freed pages resident for good. Once a reap, and only after removing something.
  ::malloc_trim(0);
}

}  // namespace brikal::server
