// Conn: one command stream (TCP or a local socket) with its incoming and outgoing queues.
// Its own tasks read, write, send keep-alive pings, answer pings and enforce the read and
// write deadlines; every one of them ends once the connection is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/result.h"
#include "base/task.h"
#include "base/timing.h"
#include "game/command.h"

namespace brikal::game {

inline constexpr std::size_t kConnQueue = 10;

class Conn {
 public:
  // Takes over a connected stream socket (also on error: it is closed then) and starts the
  // connection's tasks. Fails when a task cannot be started.
  static Result<std::shared_ptr<Conn>> NewServerConn(int fd, const Timing& timing = DefaultTiming());

  // Closes the connection and waits for its tasks.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Queues a command for writing, waiting while 10 are queued. Dropped once closed. A null
  // command is ignored.
  void Write(CommandPtr command);
  // Marks the connection terminated and shuts the stream; queued commands are not written.
  // The incoming and outgoing queues close once nothing is pending and reading has ended.
  // Safe from any task, the connection's own included; a second call does nothing.
  void Close();

  // The pending counter: commands counted and not yet taken care of by the write task.
  void Add(int64_t n);
  void Done();
  // Waits until the pending counter is 0.
  void Wait();

  // Received commands in arrival order, SourcePlayer set to Player(). Closes after Close.
  Chan<CommandPtr>& In() { return in_; }

  bool Terminated() const { return terminated_.load(); }
  // The peer's player ID on this side: 0 until a game gives one.
  int64_t Player() const { return player_.load(); }
  void SetPlayer(int64_t id) { player_.store(id); }
  // When the last command was received (Pings included).
  std::chrono::steady_clock::time_point LastActive() const;
  // Whether both queues are closed: terminated, nothing pending and reading ended.
  bool Finished() const;

 private:
  struct Private {};

 public:
  Conn(Private, int fd, const Timing& timing);

 private:
  void handleRead();
  void handleWrite();
  void handleSendKeepAlive(const StopToken& stop);
  // Counts and queues a command unless terminated.
  void enqueue(CommandPtr command);
  // Stamps the command with the connection's player ID.
  void addSourceID(GameCommandInterface& command) const;
  // Handles one received line; false ends reading. extend: the read deadline moves on.
  bool handleLine(std::string_view line, bool& extend);
  // Pushes a received command on In; false when the connection closed meanwhile.
  bool pushIn(CommandPtr command);
  void readEnded();
  // Closes both queues when terminated, nothing is pending and reading has ended.
  void maybeFinishL();

  const int fd_;
  const Timing timing_;
  Chan<CommandPtr> in_{kConnQueue};
  Chan<CommandPtr> out_{kConnQueue};
  std::atomic<bool> terminated_{false};
  std::atomic<int64_t> player_{0};
  std::atomic<int64_t> lastActive_;

  mutable std::mutex mu_;  // the small lock: guards the fields below with terminated_'s set
  std::condition_variable idle_;    // pending_ reached 0
  std::condition_variable closed_;  // terminated_ was set
  int64_t pending_ = 0;
  bool readEnded_ = true;
  bool pushingIn_ = false;
  bool finished_ = false;

  Task read_, write_, keepAlive_;
};

using ConnPtr = std::shared_ptr<Conn>;

// Dials address (see NetworkAndAddress), up to timing.dialAttempts attempts of at most
// timing.dialTimeout each, timing.dialRetry apart. Fails with
// "failed to connect to <address>: <last dial error>".
Result<ConnPtr> Connect(const std::string& address, const Timing& timing = DefaultTiming());

}  // namespace brikal::game
