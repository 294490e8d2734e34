// Conn: one command stream (TCP or a local socket) with its incoming and outgoing queues.
// The process's event loop (game/event_loop.h) reads it, sends what writers could not send
// at once, answers pings, sends keep-alive pings and enforces the read and write deadlines;
// a connection has no thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/result.h"
#include "base/task.h"
#include "base/timing.h"
#include "game/command.h"
#include "game/event_loop.h"

namespace brikal::game {

inline constexpr std::size_t kConnQueue = 10;

class Conn {
 public:
  // Takes over a connected stream socket (also on error: it is closed then) and starts
  // serving it on the event loop. Fails when the loop refuses the socket.
  static Result<std::shared_ptr<Conn>> NewServerConn(int fd, const Timing& timing = DefaultTiming());

  // Closes the connection.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Queues a command for writing and sends at once what the stream takes. While 10 are
  // queued the caller waits (sending itself, up to the write deadline). An event-loop
  // thread never waits: it queues past the bound and the connection whose command it is
  // handling stops reading until there is room; far past the bound (80) the stream is
  // given up. Dropped once closed. A null command is ignored.
  void Write(CommandPtr command);

  // Delivers received commands to fn instead of In, in arrival order, on the event loop's
  // thread; commands already waiting in In are delivered first. When the connection has
  // finished (where In would close), fn is called once with null and then dropped. fn must
  // not wait for long: it holds up every connection of its loop. Set it once.
  using Handler = std::function<void(CommandPtr)>;
  void SetHandler(Handler fn);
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
  // Unused once a handler is set.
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
  enum class FlushMode { Inline, Loop, Blocking };

  // Loop-thread work.
  void onEvents(uint32_t events);
  void readMore();
  // Reads what the stream holds. edge: called for a readiness report without a hang-up, so
  // a short read means the stream is drained and the next arrival reports again.
  void readSome(bool edge);
  // Handles the complete lines in the buffer; false ends reading.
  bool handleBuffered();
  // Handles one received line; false ends reading. extend: the read deadline moves on.
  bool handleLine(std::string_view line, bool& extend);
  // Hands a received command on; false ends reading. May pause reading while In is full.
  bool deliver(CommandPtr command);
  bool parkOnIn(CommandPtr command);
  void resumeReading();
  void stallOn(Conn& target);
  // Resumes the readers stalled on this queue. Caller holds mu_.
  void wakeStalledL();
  void drainIn();
  void startHandler();
  void deliverEnd();
  void endReading();
  void checkReadDeadline();
  void keepAliveTick();
  void checkWriteDeadline(int64_t since);
  void flushFromLoop();
  void post(void (Conn::*fn)());

  // Counts and queues a command unless terminated; see Write.
  void enqueue(CommandPtr command);
  // Sends queued lines; the caller holds the flushing role, which this gives up.
  void flush(FlushMode mode);
  // Drops every queued command. Caller holds mu_, nobody holds the flushing role.
  void dropQueuedL();
  // Stamps the command with the connection's player ID.
  void addSourceID(GameCommandInterface& command) const;
  // Closes In and ends a handler when terminated, nothing is pending and reading has ended.
  void maybeFinishL();

  const int fd_;
  const Timing timing_;
  EventLoop* const loop_;
  std::weak_ptr<Conn> self_;
  uint64_t key_ = 0;
  bool registered_ = false;
  Chan<CommandPtr> in_{kConnQueue};
  std::atomic<bool> terminated_{false};
  std::atomic<int64_t> player_{0};
  std::atomic<int64_t> lastActive_;

  mutable std::mutex mu_;  // the small lock: guards the fields below with terminated_'s set
  std::condition_variable idle_;  // pending_ reached 0
  std::condition_variable room_;  // the outgoing queue shrank, or the flushing role is free
  int64_t pending_ = 0;
  bool readEnded_ = true;
  bool pushingIn_ = false;
  bool finished_ = false;
  std::deque<CommandPtr> out_;  // queued, the one being sent first
  bool flushing_ = false;       // someone holds the flushing role
  bool outEvent_ = false;       // the stream became writable while the role was held
  bool outWatched_ = false;     // the loop watches the stream for room (WatchOutput)
  bool lineReady_ = false;      // out_.front() is encoded into the current line
  int64_t headSince_ = 0;       // when the current line was encoded (its write deadline starts)
  std::shared_ptr<Handler> handler_;
  std::vector<std::weak_ptr<Conn>> stalled_;  // readers waiting for room here
  bool endPosted_ = false;

  // Held by the flushing role.
  std::string line_;
  CommandPtr lineCommand_;
  std::string_view lineView_;
  std::size_t lineSent_ = 0;

  // Loop-thread state.
  std::string rbuf_;
  std::size_t rstart_ = 0, rscanned_ = 0;
  bool eof_ = false, readDone_ = false, paused_ = false, handlerMode_ = false, endDelivered_ = false;
  int64_t readDeadline_ = 0;

  Task pusher_;  // only while In is full: waits for room with the record that did not fit
};

using ConnPtr = std::shared_ptr<Conn>;

// Dials address (see NetworkAndAddress), up to timing.dialAttempts attempts of at most
// timing.dialTimeout each, timing.dialRetry apart. Fails with
// "failed to connect to <address>: <last dial error>".
Result<ConnPtr> Connect(const std::string& address, const Timing& timing = DefaultTiming());

}  // namespace brikal::game
