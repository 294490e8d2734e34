// EventLoop: one thread with one epoll set that serves the I/O and timers of the connections
// given to it; EventLoops: the few loops of a program (one per kCoresPerLoop cores it may run
// on, at least 2, at most 16, unless it asks for a number), made in its main and handed to
// whatever makes connections. Their threads are named "loop". A busy loop looks for events at
// most once a millisecond, so under load input waits up to that long, and sends what the
// round and its nap gathered in one batch; an idle one answers at once. Posted work and
// timers never wait for a nap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/timer.h"
#include "net/conn_budget.h"
#include "net/io_batch.h"

namespace brikal::net {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Fn = std::function<void()>;
  using OnEvent = std::function<void(uint32_t events)>;

  struct Impl;
  // Starts the loop's thread, which takes nice more than the process (0 to 19).
  explicit EventLoop(int nice);
  // Stops and joins the thread (once its owner, EventLoops, has not done so already).
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Whether the calling thread is one of the loops' threads.
  static bool OnLoopThread();
  // Whether the calling thread is this loop's.
  bool IsCurrent() const;
  // The streams this loop serves now.
  int64_t Streams() const;

  // Watches fd for input readiness (edge-triggered), and for output readiness only while
  // WatchOutput asks for it; onEvent runs on this loop's thread. The key identifies the
  // registration for WatchOutput and Remove; false when epoll refuses fd.
  bool Add(int fd, OnEvent onEvent, uint64_t& key);
  // Starts or stops watching fd for output readiness (edge-triggered). Starting reports at
  // once when fd is writable already. Any thread; the caller orders its own calls.
  void WatchOutput(uint64_t key, int fd, bool on);
  // Stops watching fd; a callback already running may still finish. Any thread.
  void Remove(uint64_t key, int fd);
  // Runs fn on this loop's thread, in the order posted. Dropped once the loop has stopped.
  void Post(Fn fn);
  // Runs fn on this loop's thread once when is reached. Dropped once the loop has stopped.
  void At(Clock::time_point when, Fn fn);
  // Has stream queue its send (PrepareSend) in this round's batch of sends, or the next
  // round's once this one's went. Any thread; wakes the loop only when it waits for events.
  // Dropped once the loop has stopped.
  void Flush(std::shared_ptr<IoBatch::Target> stream);
  // Whether the loop is busy (napping between looks): a send asked for then rides with the
  // round's batch, where an idle loop's writer sends at once itself.
  bool Busy() const;
  // On this loop's thread while it hands out a look's events: the batch their receives join.
  // Else null.
  IoBatch* RoundBatch() const;

  // Ends the thread; what is still posted or due is dropped.
  void Stop();

 private:
  friend class EventLoops;
  const std::unique_ptr<Impl> impl_;
};

class EventLoops {
 public:
  inline static constexpr int kMinLoops = 2;
  inline static constexpr int kMaxLoops = 16;
  // One loop carries about 10,000 players on half a core; more loops than that only see fewer
  // events per wake-up, and each wake-up costs about as much as the events it serves.
  inline static constexpr int kCoresPerLoop = 8;
  // nice: how much nicer than the process the loops' threads run (0 to 19), so that where the
  // cores are short the timed work on other threads (a game's passes) goes first and reading
  // takes the rest. kNiceWhereShared takes kSharedCoreNice where the process may run on fewer
  // cores than the loops plus two, else 0.
  inline static constexpr int kNiceWhereShared = -1;
  inline static constexpr int kSharedCoreNice = 8;

  // Starts count loops, clamped to [kMinLoops, kMaxLoops]; 0 means one per kCoresPerLoop
  // cores.
  // outBudget bounds the bytes queued over all their server connections (OutBudget).
  explicit EventLoops(int count = 0, int nice = 0, std::size_t outBudget = kOutBudgetBytes);
  // Stops every loop, then joins them: a loop's last work may post to another. A connection
  // that outlives them keeps its loop's record, whose work is dropped from then on.
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  // The loop serving the fewest streams now (the first of those, in turn, on a tie). A
  // connection picks once and keeps everything of its own (stream, timers) on that loop.
  std::shared_ptr<EventLoop> Pick();
  // The number of streams each loop serves now, in loop order.
  std::vector<int64_t> Loads() const;
  // What the server connections on these loops hold queued together.
  OutBudget& Budget() { return *budget_; }
  const std::shared_ptr<OutBudget>& SharedBudget() const { return budget_; }

 private:
  std::shared_ptr<OutBudget> budget_;
  std::vector<std::shared_ptr<EventLoop>> loops_;
  std::atomic<unsigned> next_{0};  // where a tie search starts, so ties go round
};

// What a program's main makes and hands down, as asio's examples pass their io_context: the
// loops that serve connections and the source of timed work (the program's scheduler, or a
// test's fake time). Both outlive whatever they are handed to.
struct Executors {
  EventLoops& loops;
  const TimerSource& timers;
};

// The error (an errno value) of the first refused change of a loop thread's priority in this
// process; 0 while none was refused.
int LoopPriorityError();

}  // namespace brikal::net
