// OutBudget: the bytes queued for peers across every connection of a set of event loops. Each
// connection's own queue has its soft and hard bounds (conn.h); this bounds their sum, so that
// many peers that each stay under their own bound cannot take the memory of all. Past the
// budget the connections holding most are closed first, until the sum is back under three
// quarters of it, and the pass is logged in one line. Memory freed in bulk (the sum fell well
// below its high point) is given back to the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/mutex.h"

namespace brikal::net {

class Conn;
class EventLoop;

// What all connections of a program may hold queued; docs/choices.md says how it was sized.
inline constexpr std::size_t kOutBudgetBytes = 256 * 1024 * 1024;

class OutBudget {
 public:
  explicit OutBudget(std::size_t limit = kOutBudgetBytes) : limit_(limit) {}
  OutBudget(const OutBudget&) = delete;
  OutBudget& operator=(const OutBudget&) = delete;

  std::size_t Limit() const { return limit_; }
  // The bytes queued now over every connection, and the most they held together.
  std::size_t Queued() const { return queued_.load(std::memory_order_relaxed); }
  std::size_t Peak() const { return peak_.load(std::memory_order_relaxed); }
  // Past twice the limit (lines queued faster than a pass closes their holders), a
  // connection whose queue would grow is closed instead, as at its own hard bound.
  bool Full() const { return Queued() > 2 * limit_; }
  // How often the heap was trimmed after queues emptied.
  long Trims() const { return trims_.load(std::memory_order_relaxed); }

  // One line per pass that closed connections (called under the budget's lock: it must not
  // wait). Once SetLog returns, the log it replaced is not called again.
  void SetLog(std::function<void(const std::string&)> log) BRIKAL_EXCLUDES(mu_);

  // A server connection takes part from its start to its end.
  void Enter(const std::shared_ptr<Conn>& conn) BRIKAL_EXCLUDES(mu_);
  void Leave(const Conn* conn) BRIKAL_EXCLUDES(mu_);

  // A connection's queue grew or shrank by n bytes; loop is where a pass or a trim runs (never
  // on the caller's stack, which may hold a connection's lock). Never waits.
  void Grew(std::size_t n, EventLoop& loop);
  void Shrank(std::size_t n, EventLoop& loop);

 private:
  // Closes the largest holders until the sum is under three quarters of the limit.
  void shed() BRIKAL_EXCLUDES(mu_);
  void trim();

  const std::size_t limit_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<std::size_t> peak_{0};
  std::atomic<std::size_t> high_{0};      // the most queued since the last trim
  std::atomic<long> trims_{0};
  std::atomic<bool> shedding_{false};     // a pass is posted or running
  std::atomic<bool> trimming_{false};     // a trim is posted or running
  Mutex mu_;
  std::map<const Conn*, std::weak_ptr<Conn>> conns_ BRIKAL_GUARDED_BY(mu_);
  std::function<void(const std::string&)> log_ BRIKAL_GUARDED_BY(mu_);
};

}  // namespace brikal::net
