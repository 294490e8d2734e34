// Timers: a game's timed work as entries of a timer group, for whichever end drives the game.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/mutex.h"
#include "base/timer.h"
#include "base/timing.h"

namespace brikal::game {

// Periodic jobs (a distribution pass, garbage delivery, dropping closed players, the client's
// playfield sender) and one-shot delays (closing a kicked player's connection, restarts) are
// entries at deadlines, so a game never needs a thread per delay; not even one of its own,
// since every game of a program shares the scheduler its main made. No lock is held while a
// job runs. The deadlines are read on the group's clock.
//
// Once wound (the game is terminated) only the kept jobs, the delayed closes, still run. Stop
// (the owner is destroyed) cancels every entry, waits for the running ones and runs the kept
// jobs at once; no job runs after it.
class Timers {
 public:
  using TimePoint = TimerGroup::TimePoint;
  using Job = std::function<void()>;
  // A periodic job answers whether it wants to run again.
  using Periodic = std::function<bool()>;

  explicit Timers(std::unique_ptr<TimerGroup> group);
  ~Timers() { Stop(); }
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // The group's time.
  TimePoint Now() const { return group_->Now(); }
  void At(TimePoint when, Job job, bool keep = false);
  // fn first runs one period from now, then every period (as a ticker: missed periods are
  // not made up) until it answers false.
  void Every(Duration period, Periodic fn);
  // Drops the jobs that are not kept: they do nothing when their time comes.
  void Wind();
  // Idempotent.
  void Stop();

 private:
  bool wound();
  void schedule(TimePoint when, Duration period, Periodic fn);

  Mutex mu_;
  std::map<uint64_t, Job> kept_ BRIKAL_GUARDED_BY(mu_);  // kept jobs not yet run
  uint64_t nextKept_ BRIKAL_GUARDED_BY(mu_) = 0;
  bool winding_ BRIKAL_GUARDED_BY(mu_) = false;
  bool ended_ BRIKAL_GUARDED_BY(mu_) = false;
  const std::unique_ptr<TimerGroup> group_;
};

}  // namespace brikal::game
