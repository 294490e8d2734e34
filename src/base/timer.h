// TimerGroup: one owner's timed callbacks on a timer source; TimerSource: what makes the groups
// and tells their time. The scheduler's groups run them on its workers; tests use a fake
// source whose time moves only when the test says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brikal {

class TimerGroup {
 public:
  using Job = std::function<void()>;
  using TimePoint = std::chrono::steady_clock::time_point;
  // Names one entry; 0 names none.
  using Id = uint64_t;

  virtual ~TimerGroup() = default;

  // The source's time, the clock that At's deadlines are read on.
  virtual TimePoint Now() const = 0;
  // Runs job at when (as soon as it can when that is past). 0 once the group is closed.
  virtual Id At(TimePoint when, Job job) = 0;
  // Drops a pending entry; false when it has started, has run, or is unknown.
  virtual bool Cancel(Id id) = 0;
  // Drops every pending entry and waits for the running ones (but not for the calling
  // callback itself); later At calls do nothing. No callback of the group starts after it.
  virtual void Close() = 0;
};

// Made in a program's main (a scheduler) or a test (fake time) and handed to whatever has
// timed work, which takes its groups and reads the time from it.
class TimerSource {
 public:
  using TimePoint = TimerGroup::TimePoint;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~TimerSource() = default;
  virtual TimePoint Now() const = 0;
  // A group of its own for one owner. slack: the entries may run that much late, rounded so
  // that many owners' entries fall on the same instants (a source may ignore it).
  virtual std::unique_ptr<TimerGroup> NewGroup(Duration slack) const = 0;
};

}  // namespace brikal
