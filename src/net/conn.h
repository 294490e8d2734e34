// Conn: one command stream (TCP or a local socket) with its outgoing queue. An event loop of
// the program's (net/event_loop.h) reads it and hands each received command to the handler,
// sends what writers could not send at once, answers pings, sends keep-alive pings and
// enforces the read and write deadlines; a connection has no thread of its own.
//
// Writing never waits. Write encodes the line, queues it and sends at once what the stream
// takes, or, when the loop is busy or it is the loop's own thread writing, has the loop send
// it with the round's other sends (one system call for them all through io_uring); the loop
// sends the rest as the peer reads. The queue is bounded: past the soft bound
// the connection stops reading its own peer until it drains (a peer that floods without
// reading holds up nobody but itself); a peer that takes nothing for the write deadline, or
// whose queue passes the hard bound, is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/timing.h"
#include "net/timing.h"
#include "wire/command.h"
#include "net/event_loop.h"

namespace brikal::net {

// The outgoing queue's bounds. Past the soft bound (lines or bytes) the connection stops
// reading its peer until the queue is back under it; past the hard bound it is closed.
inline constexpr std::size_t kOutSoftLines = 10;
inline constexpr std::size_t kOutSoftBytes = 256 * 1024;
inline constexpr std::size_t kOutHardLines = 16 * 1024;
inline constexpr std::size_t kOutHardBytes = 4 * 1024 * 1024;

class Conn final : private IoBatch::Target {
 public:
  // Takes over a connected stream socket (also on error: it is closed then) and starts
  // serving it on the least busy of loops; reading starts once a handler is set. Fails when
  // the loop refuses the socket.
  static Result<std::shared_ptr<Conn>> NewServerConn(int fd, EventLoops& loops, const Timing& timing = DefaultTiming());

  // Closes the connection.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Encodes the command as one line (a matrix under its own lock, so the caller may hold
  // locks that order before it), queues it and sends at once what the stream takes. Never
  // waits. Dropped once closed; a null command is ignored. Passing the hard bound closes
  // the connection.
  void Write(wire::CommandPtr command);

  // Called once, with a short reason, when the connection is closed for the write deadline
  // or the hard bound (the server logs it at the debug level). A close before it is set is
  // not reported.
  void SetOverflowLog(std::function<void(const std::string&)> log);
  // Called with a short line for a fault of the peer's input (a line of an unknown command):
  // at most once per timing.faultLog, the text cut short and the faults not logged
  // meanwhile counted, so that no peer can make the log grow faster than that. Unset, faults
  // are not reported.
  void SetFaultLog(std::function<void(const std::string&)> log);
  // The bytes waiting in the outgoing queue now, and the most it has held.
  std::size_t QueuedBytes() const;
  std::size_t PeakQueuedBytes() const;
  // The loop serving this connection; its timers belong there too.
  EventLoop& Loop() const { return *loop_; }

  // Delivers received commands to fn, stamped with Player() and in arrival order, on the
  // event loop's thread. Nothing is read from the peer before it is set. When the connection
  // has finished, fn is called once with null and then dropped. fn must not wait for long:
  // it holds up every connection of its loop. Set it once.
  //
  // reader, when given, is offered each received line first, on the same thread and in the
  // same order: one that carries a line out itself answers its code (the line then counts as
  // received, and no record is made); CommandUnknown leaves the line to the decoder and fn.
  // It is dropped with fn.
  using Handler = std::function<void(wire::CommandPtr)>;
  using LineReader = std::function<wire::Command(std::string_view line)>;
  void SetHandler(Handler fn, LineReader reader = nullptr);
  // Marks the connection terminated and shuts the stream; queued commands are not written.
  // The connection finishes once the queue is dropped and reading has ended.
  // Safe from any task, the connection's own included; a second call does nothing.
  void Close();
  // Closes once every line queued so far has been written (at once when none waits); a peer
  // that takes nothing is closed at the write deadline as ever. For a notice that must arrive
  // before the close.
  void CloseWhenWritten();

  bool Terminated() const { return terminated_.load(); }
  // The peer's player ID on this side: 0 until a game gives one.
  int64_t Player() const { return player_.load(); }
  void SetPlayer(int64_t id) { player_.store(id); }
  // When the last command was received (Pings included).
  std::chrono::steady_clock::time_point LastActive() const;
  // Whether the connection is over: terminated, its queue written or dropped and reading ended.
  bool Finished() const;

 private:
  struct Private {};

 public:
  Conn(Private, int fd, std::shared_ptr<EventLoop> loop, const Timing& timing);

 private:
  // One queued line: a pre-encoded command's own line, or an encoding made here.
  struct OutLine {
    wire::CommandPtr command;                   // keeps a pre-encoded line alive
    const std::string* shared = nullptr;  // that line, or null
    std::string own;                      // else the encoding made here
    std::string_view text() const { return shared ? std::string_view(*shared) : std::string_view(own); }
  };

  // Loop-thread work.
  void onEvents(uint32_t events);
  void readMore();
  // Reads what the stream holds. edge: called for a readiness report without a hang-up, so
  // a short read means the stream is drained and the next arrival reports again. A report
  // the loop is handing out joins the round's batch of receives.
  void readSome(bool edge);
  // Reads on by itself, from the round-th read of a report (of at most eight).
  void readRounds(bool edge, int round);
  // Takes one read's result (n bytes of data, of at most capacity, or -errno); whether to read on.
  bool takeRead(const char* data, ssize_t n, std::size_t capacity, bool edge);
  // The round's batch: the receive of a report, the send of queued lines and their results.
  void Received(const char* data, ssize_t result) override;
  void PrepareSend(IoBatch& batch) override BRIKAL_EXCLUDES(mu_);
  void Sent(ssize_t result) override BRIKAL_EXCLUDES(mu_);
  // This connection as the batch's target (null once it is being destroyed).
  std::shared_ptr<IoBatch::Target> asTarget() const;
  // Handles the complete lines in the buffer; false ends reading.
  bool handleBuffered();
  // Handles one received line; false ends reading. extend: the read deadline moves on.
  bool handleLine(std::string_view line, bool& extend);
  // Hands a received command to the handler; false ends reading.
  bool deliver(wire::CommandPtr command);
  // Reports a fault of the peer's input (what, then the line) at most once per timing.faultLog.
  void reportFault(std::string_view what, std::string_view line);
  void resumeReading();
  // Pauses reading while the own outgoing queue is past the soft bound.
  void holdForOwnQueue();
  void startHandler();
  void deliverEnd();
  void endReading();
  void checkReadDeadline();
  void keepAliveTick();
  void checkWriteDeadline();
  void flushFromLoop();
  void post(void (Conn::*fn)());

  static OutLine encodeLine(wire::CommandPtr command);
  // Counts and queues a line unless terminated; sends what it can. Never waits.
  void enqueue(OutLine line) BRIKAL_EXCLUDES(mu_);
  // Keeps a keep-alive line (the own ping, the answer to the peer's) back for the next line
  // to go with, at most keepAliveHold: on a busy connection it costs no send of its own.
  // On its loop's thread only (elsewhere it queues the line at once).
  void hold(OutLine line) BRIKAL_EXCLUDES(mu_);
  // Queues the lines kept back by hold and sends them.
  void releaseHeld() BRIKAL_EXCLUDES(mu_);
  // Appends line to out_ and counts it; false when that passes the hard bound.
  bool appendL(OutLine line) BRIKAL_REQUIRES(mu_);
  // Sends queued lines; the caller holds the flushing role, which this gives up.
  void flush() BRIKAL_EXCLUDES(mu_);
  // Has the loop send queued lines with its round's batch; the caller holds the flushing role,
  // which the batch's send hands back.
  void flushInRound();
  // Counts sent bytes of the queue off, popping the lines wholly sent.
  void takeSentL(std::size_t sent) BRIKAL_REQUIRES(mu_);
  // Has the loop report when the stream takes bytes again.
  void watchOutputL() BRIKAL_REQUIRES(mu_);
  // What a flush that lets go of the role does once unlocked.
  struct FlushEnd {
    bool resume = false, close = false;
  };
  // Gives up the flushing role; waitWritable: lines wait for the stream to take them.
  FlushEnd endFlushL(bool waitWritable) BRIKAL_REQUIRES(mu_);
  void afterFlush(FlushEnd end);
  // Drops every queued command. Nobody holds the flushing role.
  void dropQueuedL() BRIKAL_REQUIRES(mu_);
  // Sets outBytes_, telling the budget the change.
  void setOutBytesL(std::size_t bytes) BRIKAL_REQUIRES(mu_);
  bool overSoftL() const BRIKAL_REQUIRES(mu_);
  // Closes for the write deadline or the hard bound, logging the reason once.
  void closeOverflow(const std::string& reason) BRIKAL_EXCLUDES(mu_);
  void armWriteDeadlineL() BRIKAL_REQUIRES(mu_);
  // Stamps the command with the connection's player ID.
  void addSourceID(wire::GameCommandInterface& command) const;
  // Finishes, and ends the handler, when terminated, the queue is empty and reading has ended.
  void maybeFinishL() BRIKAL_REQUIRES(mu_);

  const int fd_;
  const std::shared_ptr<const Timing> timing_;  // shared by every connection of the same timing
  const std::shared_ptr<EventLoop> loop_;
  std::shared_ptr<OutBudget> budget_;  // a server connection's share of all queues; set at the start
  std::weak_ptr<Conn> self_;
  uint64_t key_ = 0;
  bool registered_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<int64_t> player_{0};
  std::atomic<int64_t> lastActive_;

  mutable Mutex mu_;  // the small lock: guards the fields below with terminated_'s set
  bool readEnded_ BRIKAL_GUARDED_BY(mu_) = true;
  bool finished_ BRIKAL_GUARDED_BY(mu_) = false;
  // Queued, the one being sent first. A list: no room taken while empty (most of the time),
  // and appending leaves the lines being sent where they are.
  std::list<OutLine> out_ BRIKAL_GUARDED_BY(mu_);
  std::size_t outBytes_ BRIKAL_GUARDED_BY(mu_) = 0;   // unsent bytes in out_
  std::size_t peakBytes_ BRIKAL_GUARDED_BY(mu_) = 0;
  std::size_t headSent_ BRIKAL_GUARDED_BY(mu_) = 0;   // bytes of out_.front() sent
  bool flushing_ BRIKAL_GUARDED_BY(mu_) = false;      // someone holds the flushing role
  std::size_t sending_ BRIKAL_GUARDED_BY(mu_) = 0;    // bytes in the round's batch of sends
  bool outEvent_ BRIKAL_GUARDED_BY(mu_) = false;      // the stream became writable while the role was held
  bool outWatched_ BRIKAL_GUARDED_BY(mu_) = false;    // the loop watches the stream for room (WatchOutput)
  int64_t progressAt_ BRIKAL_GUARDED_BY(mu_) = 0;     // when the stream last took bytes, or the queue filled
  bool deadlineArmed_ BRIKAL_GUARDED_BY(mu_) = false; // a write-deadline check is scheduled
  bool heldForQueue_ BRIKAL_GUARDED_BY(mu_) = false;  // reading waits for the own queue to drain
  std::list<OutLine> held_ BRIKAL_GUARDED_BY(mu_);    // keep-alive lines kept back, not counted yet
  bool heldListed_ BRIKAL_GUARDED_BY(mu_) = false;    // in its loop thread's round of releases
  bool closeWhenEmpty_ BRIKAL_GUARDED_BY(mu_) = false; // CloseWhenWritten asked for
  bool overflowed_ BRIKAL_GUARDED_BY(mu_) = false;    // closed for the deadline or the hard bound
  std::function<void(const std::string&)> overflowLog_ BRIKAL_GUARDED_BY(mu_);
  std::function<void(const std::string&)> faultLog_ BRIKAL_GUARDED_BY(mu_);
  std::shared_ptr<Handler> handler_ BRIKAL_GUARDED_BY(mu_);
  LineReader reader_ BRIKAL_GUARDED_BY(mu_);
  bool endPosted_ BRIKAL_GUARDED_BY(mu_) = false;

  // Loop-thread state.
  std::string rbuf_;
  std::size_t rstart_ = 0, rscanned_ = 0;
  // Paused from the start: nothing is read until the handler has started.
  bool eof_ = false, readDone_ = false, paused_ = true, handlerMode_ = false, endDelivered_ = false;
  int64_t readDeadline_ = 0;
  int64_t faultLoggedAt_ = 0;   // when a fault was last reported (ticks), 0 before the first
  int64_t faultsUnlogged_ = 0;  // faults since then, not reported
  std::shared_ptr<Handler> loopHandler_;  // handler_ as the loop thread uses it
  LineReader loopReader_;                 // reader_ as the loop thread uses it
};

using ConnPtr = std::shared_ptr<Conn>;

// Dials address (see NetworkAndAddress), up to timing.dialAttempts attempts of at most
// timing.dialTimeout each, timing.dialRetry apart. Fails with
// "failed to connect to <address>: <last dial error>". The connection is served on loops.
Result<ConnPtr> Connect(const std::string& address, EventLoops& loops, const Timing& timing = DefaultTiming());

}  // namespace brikal::net
