// Game: one game's record, the same on both ends: its roster, the match state (start, reset,
// game over) and its log. It has no task of its own and knows no end's role: the server's
// listing, seats and connections are the Room's, the local player is the ClientGame's.
// What only the server does with a game lives in server::Room, what only the client does in
// game::ClientGame; both drive a Game through this API and neither asks which end it is.
//
// Locking: the guarded fields and the operations ending in L need the game's lock, which only
// a Game::Locked takes (for its scope). Lock order: server, game, matrix, piece, bag. The
// roster (Players) is changed only by AddPlayerL and RemovePlayerL, which also take a small
// inner lock so that the client's event task can look up players without the game's lock.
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
#include "base/timer.h"
#include "base/timing.h"
#include "event/change.h"
#include "event/event.h"
#include "game/player.h"
#include "game/timing.h"
#include "mino/matrix.h"
#include "mino/mino.h"
#include "net/conn.h"
#include "wire/command.h"

namespace brikal::game {

using LogQueue = Chan<std::string>;
using LogQueuePtr = std::shared_ptr<LogQueue>;
// Takes a game's log lines in place of its queue (the server: its own log, with the game's
// prefix). Called from any task of the game, without the game's lock.
using LogSink = std::function<void(std::string line)>;

inline constexpr int kRank = 4;
inline constexpr int64_t kPlayfieldWidth = 10;
inline constexpr int64_t kPlayfieldHeight = 20;
inline constexpr int64_t kPlayfieldBuffer = 4;
inline constexpr std::size_t kEventQueue = 10;

// Trims white space at both ends, then keeps the characters of Nickname's set plus
// ()[]{};:<>'" and the space; "brikal" when nothing is left; at most 24 characters.
std::string GameName(std::string_view text);

// Nanoseconds since the Unix epoch: a time-based seed, the latency probe's number.
int64_t UnixNanos(std::chrono::system_clock::time_point t);

// Whether the playfield is out of the match (true for none).
bool MatrixOver(const std::shared_ptr<mino::Matrix>& m);

// The game's lock. What is written to players under it (Game::PostL) is kept here and queued on their connections as the lock is let go: the lock is never held
// while a connection's queue is touched, and lines leave in the order they were written (a
// releaser that finds another one delivering leaves its lines to that one, so nobody waits).
class BRIKAL_CAPABILITY("mutex") GameMutex {
 public:
  GameMutex() = default;
  GameMutex(const GameMutex&) = delete;
  GameMutex& operator=(const GameMutex&) = delete;

  void Lock() BRIKAL_ACQUIRE() { mu_.Lock(); }
  void Unlock() BRIKAL_RELEASE();
  void AssertHeld() const BRIKAL_ASSERT_CAPABILITY(this) {}

  // Keeps one line for these connections until the lock is let go. Caller holds the lock.
  void Post(std::vector<net::ConnPtr> to, wire::CommandPtr line) BRIKAL_REQUIRES(this);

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

class Game {
  struct Private {};

 public:
  // Holds the game's lock for its scope and delivers what was written under it as it lets go.
  // The only way to take the lock: whatever needs it (the guarded fields, the L operations)
  // is reachable only while one of these lives.
  class BRIKAL_SCOPED_CAPABILITY Locked {
   public:
    explicit Locked(Game& g) BRIKAL_ACQUIRE(g.mu_) : lock_(g.mu_) {}
    ~Locked() BRIKAL_RELEASE() {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    ScopedLock<GameMutex> lock_;
  };

  Game(Private, int rank, std::vector<mino::Mino> minos, LogQueuePtr logger, event::ChangeSignalPtr changes,
       const Timing& timing);
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // The game's lock as the thread-safety annotations name it (BRIKAL_REQUIRES(g.Capability())). It
  // cannot be taken through this: take a Locked.
  const GameMutex& Capability() const BRIKAL_RETURN_CAPABILITY(mu_) { return mu_; }

  bool Started BRIKAL_GUARDED_BY(mu_) = false;  // a match started and not yet reset
  TimePoint TimeStarted BRIKAL_GUARDED_BY(mu_){};
  bool gameOver BRIKAL_GUARDED_BY(mu_) = false;  // the current match is over
  int64_t Seed BRIKAL_GUARDED_BY(mu_) = 0;       // 0: never started
  // Set by the driver that ends the game for good (the server's, once its last player left).
  std::atomic<bool> Terminated{false};
  std::map<int64_t, PlayerPtr> Players;  // change only through the roster operations
  mino::EventQueuePtr Event;             // the playfields' events; capacity 10
  event::ChangeSignalPtr changes;        // may be null
  LogQueuePtr logger;                    // may be null
  std::atomic<int> LogLevel{0};          // 0 normal, 1 debug, 2 verbose; read without the lock
  const int Rank;
  const std::vector<mino::Mino> Minos;
  Duration FallTime;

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
  // Announces a change to whoever shows the game, when anyone does.
  void PostChange(event::Change c);
  // The clock of the playfields added from now on (their lock delay, combo and garbage
  // timers). Set by the driver before the first player joins.
  void SetMatrixClock(mino::Clock clock);
  // Where the playfields added from now on wait for their lock delay and rising garbage: a
  // timer group each, made by make. Set by the driver before the first player joins; without
  // it a landing piece locks at once.
  void SetMatrixTimers(std::function<std::unique_ptr<TimerGroup>()> make);
  // The playfields added from now on are copies of what their players send, neither drawn
  // nor played here: state only, and no preview. Set by a server's driver before the first
  // player joins.
  void SetPlayfieldsStateOnly() { stateOnly_ = true; }

  // Roster. AddPlayerL enters a player whose ID is set (false for none or ID 0) with a new
  // playfield and (unless state only) a preview; one arriving during a match watches until the next. RemovePlayerL
  // gives the player it removed, or null.
  bool AddPlayerL(const PlayerPtr& player) BRIKAL_REQUIRES(mu_);
  PlayerPtr RemovePlayerL(int64_t id) BRIKAL_REQUIRES(mu_);
  // The player with this ID or null; safe without the game's lock.
  PlayerPtr FindPlayer(int64_t id) const;

  // Keeps the line for these connections and queues it on them as the lock is let go.
  void PostL(std::vector<net::ConnPtr> to, wire::CommandPtr line) BRIKAL_REQUIRES(mu_) { mu_.Post(std::move(to), std::move(line)); }

  // Matches. BeginL starts one at now with this seed (0: a time-based one) unless one is
  // under way or over, and answers whether it did: every playfield gets a bag of the seed's sequence
  // and takes its first piece. The IDs whose playfield could not take one are added to
  // failed; the driver removes them.
  bool BeginL(int64_t seed, TimePoint now, std::vector<int64_t>& failed) BRIKAL_REQUIRES(mu_);
  // Ends the match state: not started, not over, every playfield and score cleared.
  void ResetL() BRIKAL_REQUIRES(mu_);
  void setGameOverL(bool flag) BRIKAL_REQUIRES(mu_);

 private:
  friend Result<std::shared_ptr<Game>> NewGame(int, LogQueuePtr, event::ChangeSignalPtr, const Timing&);

  void setRosterL(int64_t id, PlayerPtr player) BRIKAL_REQUIRES(mu_);  // null removes

  const Timing timing_;
  mino::Clock matrixClock_;  // set before any player joins
  std::function<std::unique_ptr<TimerGroup>()> matrixTimers_;  // set before any player joins
  bool stateOnly_ = false;                                      // set before any player joins
  std::atomic<int64_t> playerCount_{0};
  mutable std::mutex rosterMu_;  // inner lock: Players changes; taken after mu_
  std::mutex sinkMu_;            // guards sink_ and is held while it runs; taken last
  LogSink sink_;
  std::atomic<bool> hasSink_{false};
  GameMutex mu_;
};

using GamePtr = std::shared_ptr<Game>;

// A new game of rank, with no player. Fails when the minos cannot be generated.
Result<GamePtr> NewGame(int rank, LogQueuePtr logger, event::ChangeSignalPtr changes,
                        const Timing& timing = DefaultTiming());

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
