// The budget's passes: closing the largest holders, and trimming the heap after large frees.
#include "net/conn_budget.h"

#include <malloc.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "net/conn.h"
#include "net/event_loop.h"

namespace brikal::net {

namespace {

// Once the queues together hold this much less than their high point since the last trim,
// unused heap pages go back to the system: the allocator would otherwise keep a flood's peak
// resident long after it ended. Lines that come and go at a steady level free as much every
// second or so, and trim nothing.
constexpr std::size_t kTrimAfterBytes = 16 * 1024 * 1024;

void RaiseTo(std::atomic<std::size_t>& high, std::size_t now) {
  std::size_t was = high.load(std::memory_order_relaxed);
  while (now > was && !high.compare_exchange_weak(was, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

void OutBudget::SetLog(std::function<void(const std::string&)> log) {
  MutexLock lock(mu_);
  log_ = std::move(log);
}

void OutBudget::Enter(const std::shared_ptr<Conn>& conn) {
  MutexLock lock(mu_);
  conns_[conn.get()] = conn;
}

void OutBudget::Leave(const Conn* conn) {
  MutexLock lock(mu_);
  conns_.erase(conn);
}

void OutBudget::Grew(std::size_t n, EventLoop& loop) {
  const std::size_t now = queued_.fetch_add(n, std::memory_order_relaxed) + n;
  RaiseTo(peak_, now);
  RaiseTo(high_, now);
  if (now <= limit_ || shedding_.exchange(true)) return;
  loop.Post([this] {
    shed();
    shedding_.store(false);
  });
}

void OutBudget::Shrank(std::size_t n, EventLoop& loop) {
  const std::size_t now = queued_.fetch_sub(n, std::memory_order_relaxed) - n;
  if (high_.load(std::memory_order_relaxed) < now + kTrimAfterBytes || trimming_.exchange(true)) return;
  loop.Post([this] { trim(); });
}

void OutBudget::trim() {
  high_.store(Queued(), std::memory_order_relaxed);
  ::malloc_trim(0);
  trims_.fetch_add(1, std::memory_order_relaxed);
  trimming_.store(false);
}

void OutBudget::shed() {
  std::vector<std::pair<std::size_t, std::shared_ptr<Conn>>> holders;
  {
    MutexLock lock(mu_);
    holders.reserve(conns_.size());
    for (const auto& [key, weak] : conns_) {
      if (auto c = weak.lock()) holders.emplace_back(0, std::move(c));
    }
  }
  // Each connection's figure under its own lock, none held together.
  for (auto& [bytes, c] : holders) bytes = c->QueuedBytes();
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t low = limit_ / 4 * 3;
  std::size_t total = Queued(), closed = 0, freed = 0;
  for (const auto& [bytes, c] : holders) {
    if (total <= low || bytes == 0) break;
    c->Close();  // drops its queue at once, or once its flush lets go
    total -= std::min(total, bytes);
    freed += bytes;
    ++closed;
  }
  // Under the lock, so that once SetLog(nullptr) returns the old log is never called.
  MutexLock lock(mu_);
  if (closed > 0 && log_) {
    log_("output budget of " + std::to_string(limit_) + " bytes passed: closed the " + std::to_string(closed) +
        " connections holding most (" + std::to_string(freed) + " bytes)");
  }
}

}  // namespace brikal::net
