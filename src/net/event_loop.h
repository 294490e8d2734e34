// EventLoop: a few threads, each with one epoll set, that serve the I/O and timers of every
// connection of the process. The loops start on first use and end at process exit; there is
// one per kCoresPerLoop cores the process may run on (at least 2, at most 16) unless SetCount
// chose otherwise before. Their threads are named "loop". A busy loop looks for events at
// most once a millisecond, so under load input waits up to that long; an idle one answers at
// once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace brikal::net {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Fn = std::function<void()>;
  using OnEvent = std::function<void(uint32_t events)>;

  inline static constexpr int kMinLoops = 2;
  inline static constexpr int kMaxLoops = 16;
  // One loop carries about 10,000 players on half a core; more loops than that only see fewer
  // events per wake-up, and each wake-up costs about as much as the events it serves.
  inline static constexpr int kCoresPerLoop = 8;

  // The loop serving the fewest streams now (the first of those, in turn, on a tie). A
  // connection picks once and keeps everything of its own (stream, timers) on that loop.
  static EventLoop& Pick();
  // Whether the calling thread is one of the loops' threads.
  static bool OnLoopThread();
  // Whether the calling thread is this loop's.
  bool IsCurrent() const;
  // Sets the number of loops, clamped to [kMinLoops, kMaxLoops]; 0 means one per
  // kCoresPerLoop cores. Only before the first Pick: later calls change nothing. False when it
  // came too late.
  static bool SetCount(int loops);
  // How much nicer than the process the loops' threads run (0 to 19), so that where the
  // cores are short the timed work on other threads (a game's passes) goes first and reading
  // takes the rest. A negative value (kNiceWhereShared) takes kSharedCoreNice where the
  // process may run on fewer cores than the loops plus two, else 0; 0 unless set. Only before
  // the first Pick, like SetCount; false when it came too late.
  static bool SetNice(int nice);
  inline static constexpr int kNiceWhereShared = -1;
  inline static constexpr int kSharedCoreNice = 8;
  // The number of streams each loop serves now, in loop order (starts the loops).
  static std::vector<int64_t> Loads();

  // Watches fd for input readiness (edge-triggered), and for output readiness only while
  // WatchOutput asks for it; onEvent runs on this loop's thread. The key identifies the
  // registration for WatchOutput and Remove; false when epoll refuses fd.
  bool Add(int fd, OnEvent onEvent, uint64_t& key);
  // Starts or stops watching fd for output readiness (edge-triggered). Starting reports at
  // once when fd is writable already. Any thread; the caller orders its own calls.
  void WatchOutput(uint64_t key, int fd, bool on);
  // Stops watching fd; a callback already running may still finish. Any thread.
  void Remove(uint64_t key, int fd);
  // Runs fn on this loop's thread, in the order posted.
  void Post(Fn fn);
  // Runs fn on this loop's thread once when is reached.
  void At(Clock::time_point when, Fn fn);

  struct Impl;
  explicit EventLoop(Impl* impl) : impl_(impl) {}

 private:
  Impl* impl_;
};

}  // namespace brikal::net
