// The lobby: the table of games, admission, the join handshake with its watchdog, listings,
// placement, auto-start countdowns and the reaper.
#include "game/server.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/saturate.h"
#include "event/event.h"
#include "game/game.h"
#include "game/handler.h"
#include "game/player.h"

namespace brikal::game {

namespace {

// Runs the lobby between arriving connections and the table of games. Hosts put arrivals on a
// queue; the accept task gives a connection a task of its own, which answers listing requests
// until a join request places the player, and then serves that game's commands. Placement may
// create a game and leaves its start to a separate task, while the reaper takes ended games out of
// the table. The server's lock guards the table and is taken before a game's lock. Ending a game
// joins tasks, so entries leave the table under the lock and are destroyed outside it.
constexpr int64_t kLimitMax = 999;

struct DefaultGame {
  const char* name;
  int64_t speedLimit;
};
// NewServer makes these in order on an empty table, so they get IDs 1, 2 and 3, and a join with
// game ID 0 tries the first row first.
constexpr DefaultGame kDefaultGames[] = {
    {"No speed limit", 0},
    {"Speed limit 100", 100},
    {"Speed limit 40", 40},
};

// A lobby notice: player 0, since the player is not (yet) in a game.
void SendLobbyMessage(const PlayerPtr& player, const std::string& text) {
  auto m = std::make_shared<GameCommandMessage>();
  m->Message = text;
  player->Write(std::move(m));
}

// Has room: no limit, or fewer players than the limit. Caller holds the game's lock.
bool HasRoomL(const Game& g) { return g.MaxPlayers == 0 || static_cast<int64_t>(g.Players.size()) < g.MaxPlayers; }

// Formats into the stack buffer first, on a copy, since a va_list cannot be read twice. 511
// characters still fit with the terminator; 512 take the second pass, into a string of 513 cut
// back to 512. A format error gives an empty string.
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

// A game of the table with the two small tasks the lobby runs for it: one discards draw
// requests (the server has no screen), one forwards its log lines to the server log.
struct Server::GameEntry {
  GamePtr game;
  LogQueuePtr log;
  mino::DrawQueuePtr draw;
  Task drawTask, logTask;

  // Ends the game's tasks, then the two forwarding tasks. Never under the server's lock.
  void End() {
    // Also runs on an entry that NewGame gave up half-built, hence the null tests. Closing the
    // queues ends the loops on Recv, so the joins below can return.
    if (game) game->Shutdown();
    if (draw) draw->Close();
    if (log) log->Close();
    drawTask.Join();
    logTask.Join();
  }
  ~GameEntry() { End(); }
};

Server::Server(std::vector<std::shared_ptr<ServerInterface>> hosts, int logLevel, const Timing& timing)
    : timing_(timing), logLevel_(logLevel), created_(std::chrono::system_clock::now()), hosts_(std::move(hosts)) {}

std::unique_ptr<Server> Server::NewServer(std::vector<std::shared_ptr<ServerInterface>> hosts, int logLevel,
                                          const Timing& timing) {
  std::unique_ptr<Server> s(new Server(std::move(hosts), logLevel, timing));
  // No task can see the server yet, so the table is filled without its lock.
  for (const DefaultGame& d : kDefaultGames) {
    auto g = s->NewGame();
    if (!g) fatal(g.error().message);
    std::lock_guard lock((*g)->mu);
    (*g)->Name = d.name;
    (*g)->SpeedLimit = d.speedLimit;
    (*g)->Eternal = true;
  }
  Server* raw = s.get();
  auto accept = Task::Start([raw](const StopToken& stop) { raw->accept(stop); });
  if (!accept) fatal(accept.error().message);
  s->accept_ = std::move(accept.value());
  auto reaper = Task::Start([raw](const StopToken& stop) { raw->handle(stop); });
  if (!reaper) fatal(reaper.error().message);
  s->reaper_ = std::move(reaper.value());
  // Hosts come last: they may queue players at once, and by now the default games exist and
  // admission is running.
  for (const auto& host : s->hosts_) {
    if (host) host->Host(s->newPlayers_);
  }
  return s;
}

Server::~Server() { Stop(); }

void Server::Stop() {
  if (stopped_.exchange(true)) return;
  StopListening();
  listening_.StopAndJoin();
  newPlayers_.Close();  // admission drains what is queued and ends
  accept_.Join();
  reaper_.RequestStop();
  reaper_.Join();
  players_.StopAndJoin();  // closes every admitted connection; handshakes and handlers end
  // Joined after the players' tasks, since those can still spawn a countdown while placing
  // someone.
  countdowns_.StopAndJoin();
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
  // A shared copy, so Send runs without this lock and the logger lives through it even if
  // SetLogger replaces it meanwhile.
  return logger_;
}

void Server::Log(const std::string& line) {
  if (auto l = Logger()) l->Send(line);
}

void Server::Logf(const char* format, ...) {
  auto l = Logger();
  if (!l) return;
  va_list args;
  va_start(args, format);
  std::string line = VFormat(format, args);
  va_end(args);
  l->Send(std::move(line));
}

// --- Games ---------------------------------------------------------------------------------

Result<std::shared_ptr<Game>> Server::NewGame() {
  // Lowest free ID, so IDs of reaped games are used again: with 1, 2 and 4 in the table the next
  // is 3. Once the tasks run, the caller must hold the server's lock exclusively from here to the
  // emplace.
  int64_t id = 1;
  while (games_.count(id) != 0) ++id;

  auto entry = std::make_unique<GameEntry>();
  entry->draw = std::make_shared<event::DrawQueue>(0);
  entry->log = std::make_shared<LogQueue>(kGameLogQueue);
  auto drawTask = Task::Start([draw = entry->draw](const StopToken&) {
    while (draw->Recv()) {
    }
  });
  if (!drawTask) return drawTask.error();
  entry->drawTask = std::move(drawTask.value());
  auto logTask = Task::Start([this, id, log = entry->log](const StopToken&) {
    while (auto line = log->Recv()) {
      // The logger is fetched anew for each line, so SetLogger also takes effect for games already
      // running.
      if (auto l = Logger()) l->Send("Game " + std::to_string(id) + ": " + *line);
    }
  });
  if (!logTask) return logTask.error();  // the entry's destructor ends the draw task
  entry->logTask = std::move(logTask.value());

  auto g = game::NewGame(kRank, nullptr, entry->log, entry->draw, timing_);
  if (!g) return g.error();
  {
    std::lock_guard lock((*g)->mu);
    (*g)->ID = id;
    (*g)->LogLevel = logLevel_;
  }
  // Only a complete entry reaches the table; on the error returns above, its destructor closes the
  // queues and joins whatever was started.
  entry->game = *g;
  games_.emplace(id, std::move(entry));
  return *g;
}

std::shared_ptr<Game> Server::GameByID(int64_t id) {
  auto lock = RLocker();
  auto it = games_.find(id);
  return it == games_.end() ? nullptr : it->second->game;
}

std::vector<ListedGame> Server::ListGames() {
  std::vector<ListedGame> list;
  {
    auto lock = RLocker();
    for (const auto& [id, entry] : games_) {
      const GamePtr& g = entry->game;
      if (!g || g->Terminated.load()) continue;
      std::lock_guard gl(g->mu);
      ListedGame l;
      l.ID = g->ID;
      l.Name = g->Name;
      l.Players = static_cast<int64_t>(g->Players.size());
      l.MaxPlayers = g->MaxPlayers;
      l.SpeedLimit = g->SpeedLimit;
      list.push_back(std::move(l));
    }
  }
  // More players first; then by name in byte order (std::string compares as unsigned char).
  std::stable_sort(list.begin(), list.end(), [](const ListedGame& a, const ListedGame& b) {
    if (a.Players != b.Players) return a.Players > b.Players;
    return a.Name < b.Name;
  });
  return list;
}

void Server::sendListing(const ConnPtr& conn) {
  if (!conn || conn->Terminated()) return;
  auto reply = std::make_shared<GameCommandListGames>();
  reply->Games = ListGames();
  conn->Write(std::move(reply));
}

ServerFigures Server::Figures() {
  ServerFigures f;
  {
    auto lock = RLocker();
    f.games = static_cast<int64_t>(games_.size());
    for (const auto& [id, entry] : games_) {
      if (entry->game) f.players = SatAdd(f.players, entry->game->PlayerCount());
    }
  }
  // Connections count from admission, so those still choosing a game are in this figure but not in
  // players.
  f.connections = openConns_.load();
  return f;
}

std::shared_ptr<const GameCommandInterface> Server::StatsReply() {
  const ServerFigures f = Figures();
  auto reply = std::make_shared<GameCommandStats>();
  reply->Created = WireTime::Local(created_);
  reply->Players = f.players;
  reply->Games = f.games;
  return reply;
}

std::shared_ptr<Game> Server::FindGame(const std::shared_ptr<Player>& player, int64_t gameID,
                                       const ListedGame& listing) {
  std::unique_lock lock(mu_);
  return findGameL(player, gameID, listing);
}

std::shared_ptr<Game> Server::findGameL(const std::shared_ptr<Player>& player, int64_t gameID,
                                        const ListedGame& listing) {
  GamePtr g;
  std::unique_lock<std::mutex> gl;  // held from the room test to the addition
  // A name in the listing wins over the game ID: it asks for a new game. A name of blanks also
  // counts, and GameName turns it into its default.
  if (!listing.Name.empty()) {
    auto made = NewGame();
    if (!made) {
      // Running out of threads must not end the server: refuse this join instead.
      Logf("failed to create custom game: %s", EscapeControls(made.error().message).c_str());
    } else {
      g = *made;
      gl = std::unique_lock(g->mu);
      g->Name = GameName(listing.Name);
      // Out-of-range requests are bent, not refused: 5000 becomes 999, and -3 becomes 0, which
      // HasRoomL reads as no limit. The creator is added without a room test.
      g->MaxPlayers = Clamp(listing.MaxPlayers, 0, kLimitMax);
      g->SpeedLimit = Clamp(listing.SpeedLimit, 0, kLimitMax);
    }
  } else if (gameID > 0) {
    auto it = games_.find(gameID);
    if (it != games_.end() && it->second->game) {
      g = it->second->game;
      gl = std::unique_lock(g->mu);
      if (g->Terminated.load() || !HasRoomL(*g)) {
        gl.unlock();
        g = nullptr;
      }
    }
    if (!g) {
      // An unknown ID and an ended game get this answer too. Returning here spares the player the
      // general message below.
      SendLobbyMessage(player, "Failed to join game - Player limit reached");
      return nullptr;
    }
  } else if (gameID < 0) {
    auto made = NewGame();
    if (!made) {
      Logf("failed to create local game: %s", EscapeControls(made.error().message).c_str());
    } else {
      g = *made;
      gl = std::unique_lock(g->mu);
      g->Local = true;
    }
  } else {
    for (const auto& [id, entry] : games_) {
      if (!entry->game) continue;
      // Lowest ID first, as the map is ordered. A passed-over game is unlocked when candidate goes
      // out of scope; for the chosen one the lock moves into gl and stays held through the
      // addition.
      std::unique_lock candidate(entry->game->mu);
      if (entry->game->Terminated.load() || !HasRoomL(*entry->game)) continue;
      g = entry->game;
      gl = std::move(candidate);
      break;
    }
  }
  if (!g) {
    SendLobbyMessage(player, "Failed to join game");
    return nullptr;
  }

  g->AddPlayerL(player);
  // The newcomer is already counted: the first player is told to wait, the second sets off the
  // countdown. Only -1 starts with a single player; other negative IDs make a local game that
  // waits like the rest.
  if (gameID == -1) {
    startAtOnce(g);
  } else if (g->Players.size() > 1) {
    initiateAutoStartL(g);
  } else if (!g->Started) {
    SendLobbyMessage(player, "Waiting for at least two players to join...");
  }
  return g;
}

void Server::startAtOnce(const std::shared_ptr<Game>& game) {
  // The caller holds the server's and the game's locks, so starting is left to a task. Its copy of
  // the pointer keeps the game alive if the reaper drops it first.
  Status st = countdowns_.Spawn([game](const StopToken&) {
    if (!game->Terminated.load()) game->Start(0);
  });
  if (!st) Logf("failed to start game %lld: %s", static_cast<long long>(game->ID), st.error().message.c_str());
}

void Server::initiateAutoStartL(const std::shared_ptr<Game>& game) {
  if (game->Starting || game->Started) return;
  // Set under the game's lock before the task exists, so a third joiner during the countdown
  // returns above instead of starting a second one.
  game->Starting = true;
  const Duration wait = timing_.startCountdown;
  Status st = countdowns_.Spawn([game, wait](const StopToken& stop) {
    {
      std::lock_guard lock(game->mu);
      game->WriteMessage("Starting game...");
    }
    // False means the server is stopping, and the countdown is dropped. The game may also have
    // ended during the wait, hence the test after it.
    if (!stop.SleepFor(wait)) return;
    if (!game->Terminated.load()) game->Start(0);
  });
  if (!st) {
    game->Starting = false;  // a later joiner tries again
    Logf("failed to start countdown for game %lld: %s", static_cast<long long>(game->ID), st.error().message.c_str());
  }
}

void Server::initiateAutoStart(const std::shared_ptr<Game>& game) {
  std::lock_guard lock(game->mu);
  initiateAutoStartL(game);
}

// --- Tasks ---------------------------------------------------------------------------------

void Server::accept(const StopToken&) {
  while (auto in = newPlayers_.Recv()) {
    if (!in->Conn) continue;
    PlayerPtr player = NewPlayer(in->Name, in->Conn);
    ConnPtr conn = in->Conn;
    // Counted before the task exists, since a short-lived one could otherwise subtract first; a
    // failed spawn takes the count back below.
    openConns_.fetch_add(1);
    Status st = players_.Spawn(
        [this, player](const StopToken&) {
          handleNewPlayer(player);
          openConns_.fetch_sub(1);
        },
        [conn] { conn->Close(); });
    if (!st) {
      openConns_.fetch_sub(1);
      conn->Close();
      Logf("refused connection: %s", EscapeControls(st.error().message).c_str());
    }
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
      if (!it->second->game || it->second->game->Terminated.load()) {
        ended.push_back(std::move(it->second));
        it = games_.erase(it);
      } else {
        ++it;
      }
    }
  }
  ended.clear();  // ends their tasks, outside the server's lock
}

void Server::handleNewPlayer(const std::shared_ptr<Player>& player) {
  const ConnPtr conn = player->Conn;
  // The watchdog: unless placed by then, the connection is closed when this deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + timing_.joinWatchdog;
  GamePtr game;
  bool refused = false;
  bool custom = false;
  while (!game) {
    // One deadline covers the whole handshake, so asking for listings again and again does not
    // extend it.
    auto cmd = conn->In().RecvUntil(deadline);
    if (!cmd) {
      if (std::chrono::steady_clock::now() >= deadline) conn->Close();
      return;  // closed, or closed just now by the watchdog
    }
    if (!*cmd) continue;
    if (refused) continue;  // after a refusal nothing is read, only waited out
    if ((*cmd)->Command() == CommandListGames) {
      sendListing(conn);
      continue;
    }
    const auto* join = As<GameCommandJoinGame>(**cmd);
    if (!join) continue;
    player->Name = Nickname(join->Name);  // not in any game yet: nobody else reads it
    custom = !join->Listing.Name.empty();
    game = FindGame(player, join->GameID, join->Listing);
    // The connection is not closed at once but stays open until the deadline, which leaves the
    // client time to read the refusal.
    if (!game) refused = true;
  }
  std::string playerName, gameName;
  {
    // Now that the player is in a game, others may read these names, so they are copied under its
    // lock and logged outside it.
    std::lock_guard lock(game->mu);
    playerName = player->Name;
    gameName = game->Name;
  }
  if (custom) {
    game->Logf(0, "Player %s created new game %s", playerName.c_str(), gameName.c_str());
  } else {
    game->Logf(0, "Player %s joined %s", playerName.c_str(), gameName.c_str());
  }
  handleGameCommands(*this, player, game);
}

// --- Connections ---------------------------------------------------------------------------

}  // namespace brikal::game
