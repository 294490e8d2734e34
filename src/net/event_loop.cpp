// Each loop: one thread blocked in epoll_wait; an eventfd wakes it for posted work and for
// timers that became earlier. An event carries its registration itself (epoll's data), so
// dispatching takes no lock and no lookup. A removed registration is marked dead and freed by
// the loop only after the batch of events it was taken from: an event fetched before the
// removal may still point at it, and finds it dead.
//
// A round: look for events; receive from every stream that became readable, in one batch;
// run posted work and due timers; then send, in one batch, what the streams asked to send
// during the round or while the loop napped (IoBatch: one system call a batch through
// io_uring).
#include "net/event_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <unordered_map>
#include <memory>
#include <queue>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "base/mutex.h"

namespace brikal::net {

namespace {

// The first refused priority change of a loop's thread, for LoopPriorityError.
std::atomic<int> gPriorityError{0};

void NotePriorityError(int err) {
  int none = 0;
  gPriorityError.compare_exchange_strong(none, err);
}

constexpr uint64_t kWakeKey = 0;  // never a registration's address
// Output readiness is watched only while a stream has lines waiting: watched always, every
// line the peer reads would wake the loop to say there is room.
constexpr uint32_t kInput = EPOLLIN | EPOLLRDHUP | EPOLLET;

thread_local const void* tLoop = nullptr;  // the loop whose thread this is, if any

struct Timer {
  EventLoop::Clock::time_point when;
  uint64_t seq;
  EventLoop::Fn fn;
  bool operator>(const Timer& o) const { return when != o.when ? when > o.when : seq > o.seq; }
};

// One watched stream. Its address is the key and the event's data.
struct Registration {
  explicit Registration(EventLoop::OnEvent fn) : onEvent(std::move(fn)) {}
  EventLoop::OnEvent onEvent;
  std::atomic<bool> alive{true};
};

}  // namespace

struct EventLoop::Impl {
  int ep = -1;
  int wake = -1;
  std::thread thread;

  std::atomic<int64_t> streams{0};  // registered streams, for Pick

  Mutex mu;
  // Every live registration, owned here; removed ones wait in retired for the loop to free them.
  std::unordered_map<Registration*, std::unique_ptr<Registration>> watched BRIKAL_GUARDED_BY(mu);
  std::vector<std::unique_ptr<Registration>> retired BRIKAL_GUARDED_BY(mu);
  std::deque<Fn> posted BRIKAL_GUARDED_BY(mu);
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers BRIKAL_GUARDED_BY(mu);
  uint64_t timerSeq BRIKAL_GUARDED_BY(mu) = 0;
  // Streams whose queued lines go in this round's sends.
  std::vector<std::shared_ptr<IoBatch::Target>> flushes BRIKAL_GUARDED_BY(mu);
  bool woken BRIKAL_GUARDED_BY(mu) = false;  // a wake-up is on its way
  bool waiting BRIKAL_GUARDED_BY(mu) = false;  // the thread waits for events, not napping nor busy
  bool stopping BRIKAL_GUARDED_BY(mu) = false;
  std::atomic<bool> busy{false};  // the loop naps between looks (Pace)

  // Loop-thread state: the round's batch, and whether it is taking receives now.
  std::unique_ptr<IoBatch> batch;
  bool dispatching = false;

  const int nice;  // how much nicer than the process this thread runs

  explicit Impl(int niceness) : nice(niceness) {
    ep = ::epoll_create1(EPOLL_CLOEXEC);
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ep < 0 || wake < 0) fatal("event loop: cannot create epoll or eventfd");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev) < 0) fatal("event loop: cannot watch eventfd");
    thread = std::thread([this] { run(); });
  }

  ~Impl() {
    stop();
    join();
    ::close(wake);
    ::close(ep);
  }

  void stop() {
    {
      MutexLock lock(mu);
      stopping = true;
    }
    signal();
  }
  void join() {
    if (thread.joinable()) thread.join();
  }

  void signal() {
    const uint64_t one = 1;
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Runs this thread nice more than it was started with (at most 19). Raising a thread's
  // nice needs no privilege, but a system-call filter may refuse it: then it stays as it was
  // and the refusal is noted (LoopPriorityError).
  void lowerPriority() const {
    const int more = nice;
    if (more <= 0) return;
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return NotePriorityError(errno);
    if (::setpriority(PRIO_PROCESS, self, std::min(now + more, 19)) != 0) NotePriorityError(errno);
  }

  // Wakes the thread unless a wake-up is pending already. Caller holds mu.
  bool needWakeL() BRIKAL_REQUIRES(mu) {
    if (woken) return false;
    woken = true;
    return true;
  }

  int timeoutL() const BRIKAL_REQUIRES(mu) {
    if (!posted.empty() || !flushes.empty()) return 0;
    if (timers.empty()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(timers.top().when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
  }

  // Under load a loop would wake for every few events, and a wake-up costs about what the
  // events it serves do. So once two rounds come closer than kRound, a loop lets the rest of
  // kRound pass after each round before it looks again, and serves that time's events in one
  // wake-up; it keeps doing so while each look finds more than one event. Input then waits at
  // most kRound; a loop that is not busy answers at once.
  struct Pace {
    Clock::time_point lastRound{};
    bool napping = false;
  };
  static constexpr auto kRound = std::chrono::milliseconds(1);

  // After a look that found n events: whether the loop naps before its next look. Napping
  // goes on while looks come a round or so apart and find more than one event each: a look
  // that had to wait for its event (a quiet spell) ends it.
  static void paceRound(Pace& pace, int n, Clock::time_point now) {
    const auto since = now - pace.lastRound;
    pace.napping = pace.napping ? n >= 2 && since < 2 * kRound : since < kRound;
    pace.lastRound = now;
  }

  // Naps until the round is over, or a timer is due, or work is posted (the wake-up
  // descriptor then becomes readable; the next look reads it): posted work and timers never
  // wait for a nap, only the streams' events do, which the next look serves together.
  void nap(const Pace& pace) {
    auto until = pace.lastRound + kRound;
    {
      MutexLock lock(mu);
      if (stopping || !posted.empty()) return;
      if (!timers.empty()) until = std::min(until, timers.top().when);
    }
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{wake, POLLIN, 0};
    ::ppoll(&p, 1, &ts, nullptr);
  }

  // Sends, in one batch, what the streams asked to send since the last round's sends.
  void sendRound() {
    std::vector<std::shared_ptr<IoBatch::Target>> senders;
    {
      MutexLock lock(mu);
      senders.swap(flushes);
    }
    if (senders.empty()) return;
    for (auto& s : senders) s->PrepareSend(*batch);
    senders.clear();  // before the sends: a stream that ends with them is freed by them
    batch->Run();
  }

  void run() {
    tLoop = this;
    ::pthread_setname_np(::pthread_self(), "loop");
    lowerPriority();
    batch = std::make_unique<IoBatch>(ChosenIoPath());
    std::vector<epoll_event> events(256);
    std::vector<Fn> due;
    Pace pace;
    for (;;) {
      int timeout;
      {
        MutexLock lock(mu);
        if (stopping) break;
        timeout = timeoutL();
        waiting = timeout != 0;
      }
      const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
      if (timeout != 0) {
        MutexLock lock(mu);
        waiting = false;
      }
      if (n > 0) {
        paceRound(pace, n, Clock::now());
        busy.store(pace.napping, std::memory_order_relaxed);
      }
      dispatching = true;
      for (int i = 0; i < n; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
          uint64_t v;
          while (::read(wake, &v, sizeof v) < 0 && errno == EINTR) {
          }
          continue;
        }
        auto* r = reinterpret_cast<Registration*>(key);
        if (r->alive.load(std::memory_order_acquire)) r->onEvent(events[i].events);
      }
      dispatching = false;
      batch->Run();  // the receives
      std::vector<std::unique_ptr<Registration>> gone;  // freed outside the lock
      {
        MutexLock lock(mu);
        gone.swap(retired);
        woken = false;
        while (!posted.empty()) {
          due.push_back(std::move(posted.front()));
          posted.pop_front();
        }
        const auto now = Clock::now();
        while (!timers.empty() && timers.top().when <= now) {
          due.push_back(std::move(const_cast<Timer&>(timers.top()).fn));
          timers.pop();
        }
      }
      for (auto& fn : due) fn();
      due.clear();
      sendRound();
      if (n > 0 && pace.napping) nap(pace);
    }
    busy.store(false, std::memory_order_relaxed);
    // Lines asked to be sent before the stop still go (a goodbye written while the loop was
    // busy), as far as the streams take them without waiting; what is asked later is dropped.
    sendRound();
    MutexLock lock(mu);
    posted.clear();
    while (!timers.empty()) timers.pop();
    watched.clear();
    retired.clear();
  }
};

namespace {

// The cores this process may run on (taskset, cgroups' cpusets): more loops than those would
// only take turns on them.
int CoresAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

EventLoop::EventLoop(int nice) : impl_(std::make_unique<Impl>(std::clamp(nice, 0, 19))) {}

EventLoop::~EventLoop() = default;

void EventLoop::Stop() { impl_->stop(); }

int64_t EventLoop::Streams() const { return impl_->streams.load(std::memory_order_relaxed); }

EventLoops::EventLoops(int count, int nice, std::size_t outBudget) : budget_(std::make_shared<OutBudget>(outBudget)) {
  const int n = std::clamp(count > 0 ? count : CoresAllowed() / kCoresPerLoop, kMinLoops, kMaxLoops);
  // The loops, a worker running passes and the rest share fewer cores than that: the passes
  // go first. With a core each, the loops stay level with other processes.
  if (nice == kNiceWhereShared) nice = CoresAllowed() < n + 2 ? kSharedCoreNice : 0;
  for (int i = 0; i < n; ++i) loops_.push_back(std::make_shared<EventLoop>(nice));
}

EventLoops::~EventLoops() {
  for (auto& l : loops_) l->Stop();
  for (auto& l : loops_) l->impl_->join();
}

std::shared_ptr<EventLoop> EventLoops::Pick() {
  const std::size_t n = loops_.size();
  const std::size_t start = next_.fetch_add(1, std::memory_order_relaxed) % n;
  std::size_t best = start;
  int64_t least = loops_[start]->Streams();
  for (std::size_t k = 1; k < n; ++k) {
    const std::size_t i = (start + k) % n;
    const int64_t load = loops_[i]->Streams();
    if (load < least) {
      least = load;
      best = i;
    }
  }
  return loops_[best];
}

std::vector<int64_t> EventLoops::Loads() const {
  std::vector<int64_t> out;
  for (const auto& l : loops_) out.push_back(l->Streams());
  return out;
}

bool EventLoop::OnLoopThread() { return tLoop != nullptr; }

bool EventLoop::IsCurrent() const { return tLoop == impl_.get(); }

bool EventLoop::Add(int fd, OnEvent onEvent, uint64_t& key) {
  auto owned = std::make_unique<Registration>(std::move(onEvent));
  Registration* r = owned.get();
  key = reinterpret_cast<uint64_t>(r);
  {
    MutexLock lock(impl_->mu);
    impl_->watched.emplace(r, std::move(owned));
  }
  epoll_event ev{};
  ev.events = kInput;
  ev.data.u64 = key;
  if (::epoll_ctl(impl_->ep, EPOLL_CTL_ADD, fd, &ev) == 0) {
    impl_->streams.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::unique_ptr<Registration> refused;  // never in an epoll set: freed at once, outside the lock
  MutexLock lock(impl_->mu);
  auto it = impl_->watched.find(r);
  refused = std::move(it->second);
  impl_->watched.erase(it);
  return false;
}

void EventLoop::WatchOutput(uint64_t key, int fd, bool on) {
  epoll_event ev{};
  ev.events = on ? kInput | EPOLLOUT : kInput;
  ev.data.u64 = key;
  ::epoll_ctl(impl_->ep, EPOLL_CTL_MOD, fd, &ev);  // fails only for a stream being removed
}

void EventLoop::Remove(uint64_t key, int fd) {
  ::epoll_ctl(impl_->ep, EPOLL_CTL_DEL, fd, nullptr);
  auto* r = reinterpret_cast<Registration*>(key);
  MutexLock lock(impl_->mu);
  auto it = impl_->watched.find(r);
  if (it == impl_->watched.end()) return;
  r->alive.store(false, std::memory_order_release);
  impl_->retired.push_back(std::move(it->second));
  impl_->watched.erase(it);
  impl_->streams.fetch_sub(1, std::memory_order_relaxed);
}

void EventLoop::Post(Fn fn) {
  bool wake;
  {
    MutexLock lock(impl_->mu);
    if (impl_->stopping) return;  // fn goes as it leaves scope, outside the lock
    impl_->posted.push_back(std::move(fn));
    wake = impl_->needWakeL();
  }
  if (wake) impl_->signal();
}

void EventLoop::Flush(std::shared_ptr<IoBatch::Target> stream) {
  if (!stream) return;
  bool wake;
  {
    MutexLock lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->flushes.push_back(std::move(stream));
    // A loop in a round or a nap sends it at the end of that; one waiting for events is woken.
    wake = impl_->waiting && impl_->needWakeL();
  }
  if (wake) impl_->signal();
}

bool EventLoop::Busy() const { return impl_->busy.load(std::memory_order_relaxed); }

IoBatch* EventLoop::RoundBatch() const {
  return IsCurrent() && impl_->dispatching ? impl_->batch.get() : nullptr;
}

void EventLoop::At(Clock::time_point when, Fn fn) {
  bool wake;
  {
    MutexLock lock(impl_->mu);
    if (impl_->stopping) return;
    const bool earliest = impl_->timers.empty() || when < impl_->timers.top().when;
    impl_->timers.push(Timer{when, impl_->timerSeq++, std::move(fn)});
    wake = earliest && impl_->needWakeL();
  }
  if (wake) impl_->signal();
}

int LoopPriorityError() { return gPriorityError.load(); }

}  // namespace brikal::net
