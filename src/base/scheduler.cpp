// Scheduler: the shared workers, their queue by deadline and the groups' bookkeeping.
#include "base/scheduler.h"

#include <algorithm>
#include <system_error>

#include "base/fatal.h"

namespace brikal {

using Clock = std::chrono::steady_clock;
using TimePoint = Scheduler::TimePoint;

namespace {

// when rounded up to a multiple of slack since the clock's epoch.
TimePoint RoundUp(TimePoint when, Duration slack) {
  if (slack <= Duration::zero()) return when;
  const Duration since = when.time_since_epoch();
  Duration rounded = (since / slack) * slack;
  if (rounded < since) rounded += slack;
  return TimePoint(rounded);
}

}  // namespace

Result<std::shared_ptr<Scheduler>> Scheduler::Start(int minWorkers, int maxWorkers) {
  auto s = std::make_shared<Scheduler>(Private{});
  const int workers = minWorkers < 0 ? 0 : minWorkers;
  s->minWorkers_ = workers;
  s->maxWorkers_ = maxWorkers < 1 ? 1 : maxWorkers;
  if (s->maxWorkers_ < workers) s->maxWorkers_ = workers;
  std::lock_guard l(s->mu_);
  for (int i = 0; i < workers; ++i) {
    if (!s->addWorkerL()) {
      s->stopping_ = true;  // the destructor joins the ones started
      return Error{"failed to start scheduler: no thread"};
    }
  }
  return s;
}

bool Scheduler::addWorkerL() {
  // An ended worker has let go of the lock for good, so joining it here is brief.
  for (const std::thread::id id : ended_) {
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
      if (it->get_id() != id) continue;
      it->join();
      workers_.erase(it);
      break;
    }
  }
  ended_.clear();
  try {
    workers_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  ++live_;
  if (want_ < live_) want_ = live_;
  return true;
}

bool Scheduler::spareL() {
  if (stopping_) return false;
  const TimePoint now = Clock::now();
  if (now - periodStart_ >= kSpareIdle) {
    const bool nothing = queue_.empty() && busy_ == 0 && peakBusy_ == 0;
    // As many as were busy at once; should they all be busy again, the next one to take an
    // entry adds one.
    want_ = std::max(minWorkers_, nothing ? 0 : peakBusy_);
    peakBusy_ = busy_;
    periodStart_ = now;
  }
  return live_ > want_;
}

Scheduler::~Scheduler() {
  std::vector<std::thread> workers;
  {
    std::lock_guard l(mu_);
    stopping_ = true;
    workers.swap(workers_);
    due_.notify_all();
  }
  for (auto& w : workers) {
    if (w.get_id() == std::this_thread::get_id()) fatal("scheduler destroyed by one of its own callbacks");
    w.join();
  }
}

void Scheduler::run() {
  std::unique_lock l(mu_);
  while (!stopping_) {
    TimePoint now{}, due{};
    bool wait = queue_.empty();
    if (!wait) {
      now = Clock::now();
      due = queue_.begin()->first;
      // Entries of a group with slack come in batches: while a worker took one of them
      // lately, it takes the next one itself once its callback returns, since waking another
      // worker to share the batch costs more than the callbacks. Only a callback that runs
      // longer than the slack (one blocked on a slow peer) lets another worker take over.
      const Duration slack = queue_.begin()->second.group->slack_;
      if (due <= now && busy_ > 0 && slack > Duration::zero() && now < lastTake_ + slack) due = lastTake_ + slack;
      wait = now < due && timedWaiter_;
    }
    if (wait) {
      // Nothing to wait for, or another worker waits for it: this one may be a spare.
      if (spareL()) break;
      ++idle_;
      if (live_ > minWorkers_) {
        due_.wait_for(l, kSpareIdle);
      } else {
        due_.wait(l);
      }
      --idle_;
      continue;
    }
    if (now < due) {
      timedWaiter_ = true;
      ++idle_;
      due_.wait_until(l, due);
      --idle_;
      timedWaiter_ = false;
      continue;
    }
    auto it = queue_.begin();
    Entry e = std::move(it->second);
    queue_.erase(it);
    Group* g = e.group;
    g->pending_.erase(e.id);
    ++g->running_;
    g->runners_.insert(std::this_thread::get_id());
    if (++busy_ > peakBusy_) peakBusy_ = busy_;
    lastTake_ = now;
    // One of the idle workers waits for the next entry, unless one does already.
    if (!queue_.empty() && idle_ > 0 && !timedWaiter_) due_.notify_one();
    if (idle_ == 0 && live_ < maxWorkers_) addWorkerL();
    l.unlock();
    e.job();
    e.job = nullptr;  // its captures go before the group may be gone
    l.lock();
    --busy_;
    --g->running_;
    g->runners_.erase(std::this_thread::get_id());
    done_.notify_all();
  }
  if (!stopping_) {
    --live_;
    ended_.push_back(std::this_thread::get_id());
  }
}

std::unique_ptr<TimerGroup> Scheduler::NewGroup(Duration slack) const {
  // Scheduler::Start makes every scheduler shared, and a const one is still the same workers.
  return std::make_unique<Group>(std::const_pointer_cast<Scheduler>(shared_from_this()), slack);
}

Scheduler::Group::Group(std::shared_ptr<Scheduler> scheduler, Duration slack)
    : s_(std::move(scheduler)), slack_(slack < Duration::zero() ? Duration::zero() : slack) {}

TimerGroup::Id Scheduler::Group::At(TimePoint when, Job job) {
  if (!s_ || !job) return 0;
  std::lock_guard l(s_->mu_);
  if (closed_ || s_->stopping_) return 0;
  when = RoundUp(when, slack_);
  const bool first = s_->queue_.empty() || when < s_->queue_.begin()->first;
  const Id id = ++s_->lastId_;
  pending_.emplace(id, s_->queue_.emplace(when, Entry{this, id, std::move(job)}));
  if (s_->idle_ == 0 && s_->live_ < s_->maxWorkers_) {
    s_->addWorkerL();  // no worker waits: this one does (if none can be had, a busy one will)
  } else if (first) {
    s_->due_.notify_all();  // the timed waiter has an earlier deadline now
  }
  return id;
}

bool Scheduler::Group::Cancel(Id id) {
  if (!s_) return false;
  Job dropped;  // destroyed without the lock: captures may do work when they go
  {
    std::lock_guard l(s_->mu_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    dropped = std::move(it->second->second.job);
    s_->queue_.erase(it->second);
    pending_.erase(it);
  }
  return true;
}

void Scheduler::Group::Close() {
  if (!s_) return;
  std::vector<Job> dropped;  // destroyed without the lock: captures may do work when they go
  std::unique_lock l(s_->mu_);
  closed_ = true;
  for (auto& [id, it] : pending_) {
    dropped.push_back(std::move(it->second.job));
    s_->queue_.erase(it);
  }
  pending_.clear();
  const bool self = runners_.count(std::this_thread::get_id()) != 0;
  s_->done_.wait(l, [&] { return running_ == (self ? 1u : 0u); });
  l.unlock();
  dropped.clear();
}

bool Scheduler::Group::Closed() const {
  if (!s_) return true;
  std::lock_guard l(s_->mu_);
  return closed_;
}

std::size_t Scheduler::Group::Pending() const {
  if (!s_) return 0;
  std::lock_guard l(s_->mu_);
  return pending_.size() + running_;
}

}  // namespace brikal
