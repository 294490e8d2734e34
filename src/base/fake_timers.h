// FakeTime: a timer source for tests. Its time stands still until Advance moves it; the
// entries that fall due on the way run on the advancing thread, in deadline order, each with
// the time set to its own deadline. Groups made by NewGroup behave as the scheduler's do, but
// for the slack: an entry runs at its own deadline. Copies share one time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/timer.h"
#include "base/timing.h"

namespace brikal {

class FakeTime final : public TimerSource {
 public:
  FakeTime() = default;
  FakeTime(const FakeTime&) = default;

  TimePoint Now() const override { return s_->now(); }
  // A clock function reading this time (for records that take one).
  std::function<TimePoint()> Clock() const {
    return [s = s_] { return s->now(); };
  }
  std::unique_ptr<TimerGroup> NewGroup(Duration = {}) const override { return std::make_unique<Group>(s_); }

  // Moves the time on by d, running what falls due up to and including the new time.
  void Advance(Duration d) {
    const TimePoint end = Now() + d;
    for (;;) {
      TimerGroup::Job job;
      {
        std::lock_guard l(s_->mu);
        auto it = s_->queue.begin();
        if (it == s_->queue.end() || it->first.when > end) break;
        if (it->first.when > s_->t) s_->t = it->first.when;
        job = std::move(it->second.job);
        s_->queue.erase(it);
      }
      job();
    }
    std::lock_guard l(s_->mu);
    s_->t = end;
  }
  // Entries waiting, of every group.
  std::size_t Pending() const {
    std::lock_guard l(s_->mu);
    return s_->queue.size();
  }

 private:
  struct Key {
    TimePoint when;
    TimerGroup::Id id;  // ids grow, so equal deadlines run in the order they were set
    bool operator<(const Key& o) const { return std::pair(when, id) < std::pair(o.when, o.id); }
  };
  struct Entry {
    const void* group;
    TimerGroup::Job job;
  };
  struct State {
    mutable std::mutex mu;
    TimePoint t = std::chrono::steady_clock::now();
    TimerGroup::Id next = 0;
    std::map<Key, Entry> queue;
    TimePoint now() const {
      std::lock_guard l(mu);
      return t;
    }
  };

  class Group final : public TimerGroup {
   public:
    explicit Group(std::shared_ptr<State> s) : s_(std::move(s)) {}
    ~Group() override { Close(); }
    TimePoint Now() const override { return s_->now(); }
    Id At(TimePoint when, Job job) override {
      std::lock_guard l(s_->mu);
      if (closed_ || !job) return 0;
      const Id id = ++s_->next;
      s_->queue.emplace(Key{when, id}, Entry{this, std::move(job)});
      return id;
    }
    bool Cancel(Id id) override {
      std::lock_guard l(s_->mu);
      for (auto it = s_->queue.begin(); it != s_->queue.end(); ++it) {
        if (it->first.id != id || it->second.group != this) continue;
        s_->queue.erase(it);
        return true;
      }
      return false;
    }
    void Close() override {
      std::lock_guard l(s_->mu);
      closed_ = true;
      std::erase_if(s_->queue, [&](const auto& e) { return e.second.group == this; });
    }

   private:
    std::shared_ptr<State> s_;
    bool closed_ = false;
  };

  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace brikal
