// Scheduler: a few worker threads that run callbacks at their deadlines, shared by many
// owners that each need a little timed work now and then (a server's games), so that an
// owner costs entries rather than a thread.
//
// Entries belong to a Group. Closing a group cancels its pending entries and waits for the
// ones running on other threads, so once Close returns no callback of the group runs again;
// a group's owner closes it before it goes away. The workers end when the scheduler is
// destroyed (after every group of it is closed).
//
// A group may take a timer slack: its entries then run at their deadline rounded up to a
// multiple of the slack (on the steady clock), so that the entries of many owners fall on
// the same instants and one wake-up of one worker runs them all in turn. A periodic owner
// whose period is a multiple of the slack keeps exact intervals.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/timer.h"
#include "base/timing.h"

namespace brikal {

class Scheduler final : public TimerSource, public std::enable_shared_from_this<Scheduler> {
 public:
  using Job = std::function<void()>;
  using TimePoint = std::chrono::steady_clock::time_point;

  // Starts with minWorkers threads, kept for the scheduler's life. More are started on
  // demand, up to maxWorkers: when an entry arrives and no worker waits, and when a worker
  // takes an entry while no other one waits, so that a callback that blocks (on a slow peer,
  // say) does not hold up the other owners' entries. Every kSpareIdle the workers beyond
  // what that period needed at most (its peak of running callbacks) end, down to minWorkers; with minWorkers 0 a scheduler with nothing pending has no thread. Fails when the first threads cannot be started.
  static Result<std::shared_ptr<Scheduler>> Start(int minWorkers, int maxWorkers);
  // Stops and joins the workers; pending entries are dropped without running.
  ~Scheduler() override;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The steady clock, and a Group of this scheduler.
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<TimerGroup> NewGroup(Duration slack) const override;

  class Group;

 private:
  struct Entry {
    Group* group;
    TimerGroup::Id id;
    Job job;
  };
  using Queue = std::multimap<TimePoint, Entry>;

 public:
  // One owner's entries.
  class Group final : public TimerGroup {
   public:
    // slack: see above; zero runs every entry at its own deadline.
    explicit Group(std::shared_ptr<Scheduler> scheduler, Duration slack = Duration::zero());
    ~Group() override { Close(); }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    // Runs job on a worker at when, rounded up by the slack (at once when it is past, apart
    // from the rounding). Does nothing once closed (and answers 0). With no thread to be had
    // for it, the entry waits for a worker to come free.
    Id At(TimePoint when, Job job) override;
    bool Cancel(Id id) override;
    // Cancels the pending entries and waits for the running ones (but not for the calling
    // callback itself, when a callback of this group closes it). Later At calls do nothing.
    void Close() override;
    bool Closed() const;
    // Entries pending or running.
    std::size_t Pending() const;

   private:
    friend class Scheduler;
    std::shared_ptr<Scheduler> s_;
    const Duration slack_;
    // Guarded by the scheduler's lock.
    bool closed_ = false;
    std::map<Id, Queue::iterator> pending_;  // entries in the queue
    std::size_t running_ = 0;                // callbacks running now
    std::set<std::thread::id> runners_;
  };

 private:
  struct Private {};

 public:
  explicit Scheduler(Private) {}

 private:
  void run();
  // Adds a worker; false when its thread cannot be started. Caller holds mu_.
  bool addWorkerL();
  // Whether this idle worker should end, the period's figures updated. Caller holds mu_.
  bool spareL();

  static constexpr auto kSpareIdle = std::chrono::seconds(2);

  int minWorkers_ = 0;
  int maxWorkers_ = 1;
  mutable std::mutex mu_;
  std::condition_variable due_;   // an earlier entry, or stopping
  std::condition_variable done_;  // a callback returned
  Queue queue_;                            // guarded by mu_
  TimerGroup::Id lastId_ = 0;              // guarded by mu_; ids are never reused
  bool stopping_ = false;                  // guarded by mu_
  bool timedWaiter_ = false;               // a worker waits for the first deadline
  int idle_ = 0;                           // workers waiting
  std::vector<std::thread> workers_;       // guarded by mu_; joined by the destructor
  int live_ = 0;                           // workers not ended
  int busy_ = 0;                           // workers running a callback
  TimePoint lastTake_{};                   // when a worker last took an entry
  int peakBusy_ = 0;                       // the most busy at once in this period
  int want_ = 0;                           // workers to keep, set at each period's end
  TimePoint periodStart_{};
  std::vector<std::thread::id> ended_;     // ended workers not yet joined
};

}  // namespace brikal
