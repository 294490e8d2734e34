// Client-wide state that start-up owns and the screens drive: the join queue, the done
// signal, the redraw and change signals, the game log queue, the player name, and the current
// connection, game and practice server.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "base/chan.h"
#include "base/mutex.h"
#include "bot/level.h"
#include "client/settings_file.h"
#include "client/timing.h"
#include "event/change.h"
#include "net/event_loop.h"

namespace brikal::net {
class Conn;
}  // namespace brikal::net
namespace brikal::game {
class ClientGame;
}  // namespace brikal::game
namespace brikal::server {
class Server;
}  // namespace brikal::server

namespace brikal::client {

// A choice of the player: -1 practice, -2 a new game from the form (its three texts taken on
// the UI task when "Start" was chosen), 0 or above the listed game with that ID. A practice
// game against the computer has bots above 0: that many computer players of that level. An
// online game is played on address, read where the choice was made (the launcher never reads
// connect, which the UI task changes); empty: connect as it stood at start.
struct JoinRequest {
  int64_t gameID = -1;
  std::string name{}, maxPlayers{}, speedLimit{};
  int bots = 0;
  bot::Level level = bot::Level::Normal;
  std::string address{};
  // From the Join by IP form: a server that cannot be reached sends the player back to the
  // form with the reason, where a typo is mended, rather than ending the client.
  bool backOnFailure = false;
};

inline constexpr int64_t kJoinPractice = -1;
inline constexpr int64_t kJoinNewGame = -2;
inline constexpr int64_t kJoinLeave = -3;  // leave the current game (the menu's "Leave")

using LogQueue = Chan<std::string>;

// The done signal. Any number of tasks may ask, any number of times; the first request
// counts and the rest change nothing, so no one who asks ever waits for the shutdown task.
class DoneSignal {
 public:
  void Request() {
    if (!requested_.exchange(true)) promise_.set_value();
  }
  bool Requested() const { return requested_.load(); }
  // Returns once a request came.
  void Wait() const { future_.wait(); }

 private:
  std::atomic<bool> requested_{false};
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// What the screens ask to redraw on their own account. The games' changes come on their own
// signal and are mapped to the views they touch when the frame is drawn.
enum class Redraw : int {
  All = 0,       // the whole screen
  Messages = 1,  // the message log
};

struct Shared {
  explicit Shared(net::Executors e, const Timing& t = DefaultTiming()) : exec(e), timing(t) {}

  // Made by main: the loops of every connection, the timers of the games and the practice server.
  const net::Executors exec;
  const Timing timing;
  event::FlagSignal<Redraw> draw;
  // Handed to every game the client plays; both signals wake the UI loop.
  event::ChangeSignalPtr changes = std::make_shared<event::ChangeSignal>();
  Chan<JoinRequest> join{10};
  DoneSignal done;
  std::shared_ptr<LogQueue> gameLog = std::make_shared<LogQueue>(10);

  // Set when the launcher starts a game; cleared when the player leaves it.
  std::atomic<bool> gameInProgress{false};
  std::atomic<bool> uiStopped{false};
  // The current game is a practice game: its menus pause it.
  std::atomic<bool> practice{false};
  int logLevel = 0;
  std::string connect;  // the server address of the browser and online games; UI task once it runs
  // The settings kept between runs (none in tests and hosted sessions); UI task, once it runs.
  SettingsFile settings;

  void RequestDone() { done.Request(); }

  std::string PlayerName() const {
    MutexLock lock(mu_);
    return playerName_;
  }
  void SetPlayerName(std::string name) {
    MutexLock lock(mu_);
    playerName_ = std::move(name);
  }

  std::shared_ptr<game::ClientGame> CurrentGame() const {
    MutexLock lock(mu_);
    return game_;
  }
  void SetCurrentGame(std::shared_ptr<game::ClientGame> g) {
    MutexLock lock(mu_);
    game_ = std::move(g);
  }

 private:
  mutable Mutex mu_;
  std::string playerName_ BRIKAL_GUARDED_BY(mu_) = "Anonymous";
  std::shared_ptr<game::ClientGame> game_ BRIKAL_GUARDED_BY(mu_);
};

}  // namespace brikal::client
