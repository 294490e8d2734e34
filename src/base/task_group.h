// TaskGroup: tasks that come and go under one owner (one per connection, per countdown).
// A task that has finished is joined and dropped at the next Spawn, so a long-running owner
// keeps no trace of tasks past; StopAndJoin ends the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "base/task.h"

namespace brikal {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { StopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn as a task of the group. onStop, when given, is run by StopAndJoin to wake a
  // task that waits on something other than its StopToken (e.g. closing a connection).
  // Fails when the thread cannot be created or the group has been stopped.
  Status Spawn(std::function<void(const StopToken&)> fn, std::function<void()> onStop = {});

  // Asks every task to stop, waits for all of them and refuses later Spawns.
  void StopAndJoin();

  // Tasks not yet joined (finished ones included until the next Spawn or Reap).
  std::size_t Size() const;
  // Joins and drops the tasks that have finished.
  void Reap();

 private:
  std::vector<Task> takeFinishedL();

  mutable std::mutex mu_;
  std::map<uint64_t, Task> tasks_;   // guarded by mu_
  std::vector<uint64_t> finished_;   // guarded by mu_: ids whose function has returned
  uint64_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace brikal
