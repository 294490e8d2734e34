// Game: one game and its roster, the same record on both ends. On the server it is
// authoritative (LocalPlayer -1): roster, IDs, match start and seed, who is out, the winner,
// garbage delivery. On the client it mirrors the roster and the other players' playfields and
// simulates the local playfield (LocalPlayer = the client's ID).
//
// Locking: the fields are guarded by the game's lock (mu, held through GameLock). Names
// ending in L expect the caller to hold it; the others take it. Lock order: server, game,
// matrix, piece, bag. The roster (Players) is changed only by AddPlayerL, RemovePlayerL and
// processUpdateGameL, which also take a small inner lock so that the event task can look up
// players without the game's lock.
//
// Tasks: every task of a game is owned by it and ends with it. A server game's timed work
// (distribution pass, garbage delivery, dropping closed players, the delayed closes and
// restarts) ends once the game is terminated; destroying a Game (or Shutdown) stops and joins
// every task, the client's included.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/timing.h"
#include "event/event.h"
#include "wire/command.h"
#include "net/conn.h"
#include "game/player.h"
#include "mino/matrix.h"
#include "mino/mino.h"

namespace brikal::game {

using LogQueue = Chan<std::string>;
using LogQueuePtr = std::shared_ptr<LogQueue>;
// Takes a game's log lines in place of its queue (the server: its own log, with the game's
// prefix). Called from any task of the game, without the game's lock.
using LogSink = std::function<void(std::string line)>;
// A client game's output: the connection's Write. A server game has none.
using OutFn = std::function<void(wire::CommandPtr)>;

inline constexpr int kRank = 4;
inline constexpr int64_t kPlayfieldWidth = 10;
inline constexpr int64_t kPlayfieldHeight = 20;
inline constexpr int64_t kPlayfieldBuffer = 4;
inline constexpr std::size_t kEventQueue = 10;

// Trims white space at both ends, then keeps the characters of Nickname's set plus
// ()[]{};:<>'" and the space; "brikal" when nothing is left; at most 24 characters.
std::string GameName(std::string_view text);

// The game's lock. What is written to players under it (Game::WriteAllL, Game::WriteToL) is
// kept here and queued on their connections as the lock is let go: the lock is never held
// while a connection's queue is touched, and lines leave in the order they were written (a
// releaser that finds another one delivering leaves its lines to that one, so nobody waits).
// BasicLockable, so std::lock_guard serves too; GameLock is the form the analysis follows.
class CAPABILITY("mutex") GameMutex {
 public:
  GameMutex() = default;
  GameMutex(const GameMutex&) = delete;
  GameMutex& operator=(const GameMutex&) = delete;

  void Lock() ACQUIRE() { mu_.Lock(); }
  void Unlock() RELEASE();
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

  // Keeps one line for these connections until the lock is let go. Caller holds the lock.
  void Post(std::vector<net::ConnPtr> to, wire::CommandPtr line) REQUIRES(this);

 private:
  struct Outgoing {
    std::vector<net::ConnPtr> to;
    wire::CommandPtr line;
  };
  Mutex mu_;
  // Guarded by the lock itself (this).
  std::vector<Outgoing> outbox_;
  bool delivering_ = false;  // a releaser is queueing lines outside the lock
};

// Holds a game's lock for its scope, delivering what was written as it lets go.
using GameLock = ScopedLock<GameMutex>;

class Game {
  struct Private {};

 public:
  Game(Private, int rank, std::vector<mino::Mino> minos, OutFn out, LogQueuePtr logger,
       mino::DrawQueuePtr draw, const Timing& timing);
  // Stops and joins every task of the game (Shutdown).
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  int64_t ID = 0;                 // the server's game ID; 0 on the client
  std::string Name = "brikal";
  bool Starting GUARDED_BY(mu) = false;          // a start countdown is under way (lobby)
  bool Started GUARDED_BY(mu) = false;           // a match started and not yet reset
  TimePoint TimeStarted GUARDED_BY(mu){};
  bool gameOver GUARDED_BY(mu) = false;          // the current match is over
  bool sentGameOverMatrix GUARDED_BY(mu) = false;  // client: the finished playfield was sent once
  bool Eternal = false;           // server: never stopped, not even when empty
  std::atomic<bool> Terminated{false};
  bool Local GUARDED_BY(mu) = false;             // server: a single-player practice game
  int64_t LocalPlayer = 0;        // set once by the join before any task reads it        // -1 on the server; the client's own ID
  int64_t nextPlayer GUARDED_BY(mu) = 1;         // server: next ID to hand out
  std::map<int64_t, PlayerPtr> Players;  // change only through the roster operations
  int64_t MaxPlayers = 0;         // 0: no limit
  mino::EventQueuePtr Event;      // capacity 10
  OutFn out;                      // does nothing on the server
  mino::DrawQueuePtr draw;        // may be null
  LogQueuePtr logger;             // may be null
  std::atomic<int> LogLevel{0};   // 0 normal, 1 debug, 2 verbose; read without the lock
  const int Rank;
  const std::vector<mino::Mino> Minos;
  int64_t Seed GUARDED_BY(mu) = 0;               // 0: never started
  Duration FallTime;
  int64_t SpeedLimit = 0;         // pieces per minute, 0: no limit
  std::chrono::system_clock::time_point sentPing GUARDED_BY(mu){};  // client: pending latency probe
  // Client: the game is over for this player for good (removed by the server, or the
  // connection lost); the screens offer a new game then.
  std::atomic<bool> Ended{false};
  GameMutex mu;

  // Which end this game serves.
  bool Server() const { return server_; }
  const Timing& timing() const { return timing_; }
  // The number of players, readable without the game's lock (for the lobby's listings).
  int64_t PlayerCount() const { return playerCount_.load(); }

  // Logging: one line to the game's log when it has one and LogLevel >= level. Control
  // characters are escaped, so one call stays one line. Log writes the values in their
  // default text form with a space between neighbours only when neither is a text.
  template <typename... Args>
  void Log(int level, const Args&... values);
  void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void LogLine(int level, std::string_view line);
  bool Logs(int level) const { return (logger != nullptr || hasSink_.load()) && LogLevel.load() >= level; }
  // Sends the log lines to sink instead of the queue from now on; null goes back to the
  // queue. Once it returns, the previous sink is called no more.
  void SetLogSink(LogSink sink);

  // Roster.
  void AddPlayer(const PlayerPtr& player);
  void AddPlayerL(const PlayerPtr& player) REQUIRES(mu);
  void RemovePlayer(int64_t id);
  void RemovePlayerL(int64_t id) REQUIRES(mu);
  // The player with this ID or null; safe without the game's lock.
  PlayerPtr FindPlayer(int64_t id) const;

  // Sending. WriteAllL encodes the record once and, as the lock is let go, queues the line on
  // every connection that was live; WriteToL does the same for one player. WriteMessage logs
  // the text at level 0 and sends it as a notice (player -1); the caller holds the lock.
  void WriteAllL(const wire::CommandPtr& command) REQUIRES(mu);
  void WriteToL(const PlayerPtr& player, wire::CommandPtr command) REQUIRES(mu);
  void WriteMessage(std::string_view text) REQUIRES(mu);

  // Matches. Start(0) picks a time-based seed; both give the match's seed.
  int64_t Start(int64_t seed);
  int64_t StartL(int64_t seed) REQUIRES(mu);
  void Reset();
  void ResetL() REQUIRES(mu);
  void StopL() REQUIRES(mu);
  void setGameOverL(bool flag) REQUIRES(mu);
  // Server: garbage was routed to a player; the delivery pass runs at the next tick of the
  // delivery period (counted from the first match's start) unless one is scheduled already.
  void GarbageRoutedL() REQUIRES(mu);

  // Client: roster from the server; player actions; the command task's body.
  void processUpdateGame(const wire::GameCommandUpdateGame& command);
  void processUpdateGameL(const wire::GameCommandUpdateGame& command) REQUIRES(mu);
  void ProcessAction(event::GameAction action);
  // Client: stops the local playfield's time (gravity, lock delay, combo and garbage
  // timers) until SetPaused(false), which continues exactly where it stood. For practice
  // games only: the server's clocks of an online game go on regardless.
  void SetPaused(bool paused);
  bool Paused() const;
  // Processes commands from the server until the queue ends.
  void HandleReadCommands(Chan<wire::CommandPtr>& in);

  // Stops and joins every task. A client game closes its connection here, which ends its
  // command task: destroying a client game means leaving it. Idempotent. Never call it with the game's lock held or from a game task.
  void Shutdown();

 private:
  friend Result<std::shared_ptr<Game>> NewGame(int, OutFn, LogQueuePtr, mino::DrawQueuePtr, const Timing&);
  friend Result<std::shared_ptr<Game>> JoinGame(const net::ConnPtr&, std::string_view, int64_t, const wire::ListedGame*,
                                                LogQueuePtr, mino::DrawQueuePtr, const Timing&);
  struct Tasks;

  void postDraw(event::DrawObject d);
  void send(wire::CommandPtr command);
  void handleEvents();
  void handleEvent(const event::Event& e);
  void handleLowerPiece(const StopToken& stop);
  void handleSendMatrix();
  void handleDistributeMatrixes();
  // The pass's UpdateMatrix lines, encoded once for every recipient: as many as it takes to
  // keep each within the line limit.
  const std::vector<wire::CommandPtr>& distributionLinesL() REQUIRES(mu);
  void handleDistributeGarbage();
  void handleDropTerminatedPlayers();
  void pollRestart();
  void endMatchL(int64_t alive, const std::string& lastAlive) REQUIRES(mu);
  // Server: tells the player why it is removed and closes its connection soon after.
  void kickL(int64_t id, const std::string& reason) REQUIRES(mu);
  void handleCommandL(const wire::GameCommandInterface& command) REQUIRES(mu);
  void startFirstMatchTasksL() REQUIRES(mu);
  Status startCommandTask(net::ConnPtr conn);
  // Client: the server's side ended without this game asking (closed, gone, or dropped).
  void connectionLost();
  void endedL(const std::string& notice) REQUIRES(mu);
  void setRosterL(int64_t id, PlayerPtr player) REQUIRES(mu);  // null removes

  const bool server_;
  const Timing timing_;
  std::atomic<int64_t> playerCount_{0};
  mutable std::mutex rosterMu_;  // inner lock: Players changes; taken after mu
  std::mutex sinkMu_;            // guards sink_ and is held while it runs; taken last
  LogSink sink_;
  std::atomic<bool> hasSink_{false};
  std::unique_ptr<Tasks> tasks_;
};

using GamePtr = std::shared_ptr<Game>;

// A new game of rank. With an output operation it is a client game (LocalPlayer 0), without
// one a server game (LocalPlayer -1). Starts the task that drops closed players. Fails when
// the minos cannot be generated or a task cannot be started.
Result<GamePtr> NewGame(int rank, OutFn out, LogQueuePtr logger, mino::DrawQueuePtr draw,
                        const Timing& timing = DefaultTiming());

// The client's join handshake on conn: sends the join request (name, game ID and, when
// listing is given, its Name, MaxPlayers and SpeedLimit), then waits for the acknowledgement
// and the start. Gives the started game with its command task running, null without an error
// when the connection closes first, or an error.
Result<GamePtr> JoinGame(const net::ConnPtr& conn, std::string_view name, int64_t gameID, const wire::ListedGame* listing,
                         LogQueuePtr logger, mino::DrawQueuePtr draw, const Timing& timing = DefaultTiming());

// The text of a chat line or notice as the client logs it: "* " before a notice (player 0 or
// below), "<name> " before a player's line ("Anonymous" when the player is unknown).
std::string ChatLine(const Game* game, int64_t player, std::string_view message);

template <typename... Args>
void Game::Log(int level, const Args&... values) {
  if (!Logs(level)) return;
  std::ostringstream os;
  bool prevText = true;  // no space before the first value
  bool first = true;
  auto one = [&](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    constexpr bool text = std::is_convertible_v<T, std::string_view>;
    if (!first && !prevText && !text) os << ' ';
    os << v;
    prevText = text;
    first = false;
  };
  (one(values), ...);
  LogLine(level, os.str());
}

}  // namespace brikal::game
