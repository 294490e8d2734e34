// Timers on a scheduler group: kept jobs, winding and stopping.
#include "game/timers.h"

#include <utility>

namespace brikal::game {

// Hands each job to the timer group as an entry. A plain job travels inside its entry and checks
// the winding flag when due. A kept job waits in a map, so that whichever of its entry and Stop
// takes it out under the mutex runs it, once.
Timers::Timers(std::unique_ptr<TimerGroup> group) : group_(std::move(group)) {}

void Timers::At(Timers::TimePoint when, Job job, bool keep) {
  MutexLock l(mu_);
  if (ended_) {
    // Stopped: a kept job still happens.
    l.Unlock();
    if (keep) job();
    return;
  }
  if (winding_ && !keep) return;
  if (!keep) {
    group_->At(when, [this, job = std::move(job)] {
      if (!wound()) job();
    });
    return;
  }
  const uint64_t id = nextKept_++;
  kept_.emplace(id, std::move(job));
  group_->At(when, [this, id] {
    Job j;
    {
      MutexLock g(mu_);
      auto it = kept_.find(id);
      if (it == kept_.end()) return;
      j = std::move(it->second);
      kept_.erase(it);
    }
    j();
  });
}

void Timers::Every(Duration period, Periodic fn) {
  schedule(Now() + period, period, std::move(fn));
}

void Timers::Wind() {
  MutexLock l(mu_);
  winding_ = true;
}

void Timers::Stop() {
  {
    MutexLock l(mu_);
    ended_ = true;
  }
  // Closed without the mutex: a running entry may need it to finish, and waiting for that entry
  // while holding it would deadlock.
  group_->Close();
  std::map<uint64_t, Job> kept;
  {
    MutexLock l(mu_);
    kept.swap(kept_);
  }
  for (auto& [id, j] : kept) j();
}

bool Timers::wound() {
  MutexLock l(mu_);
  return winding_;
}

void Timers::schedule(Timers::TimePoint when, Duration period, Periodic fn) {
  At(when, [this, when, period, fn = std::move(fn)]() mutable {
    if (!fn()) return;
    TimePoint next = when + period;
    const TimePoint now = Now();
    // With a period of 10, a run due at 100 that ends at 125 is next due at 135, not 110.
    if (next <= now) next = now + period;
    schedule(next, period, std::move(fn));
  });
}

}  // namespace brikal::game
