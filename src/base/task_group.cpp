// TaskGroup: spawn, lazy reaping of finished tasks, stop-all.
#include "base/task_group.h"

#include <utility>

namespace brikal {

std::vector<Task> TaskGroup::takeFinishedL() {
  std::vector<Task> done;
  for (uint64_t id : finished_) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    done.push_back(std::move(it->second));
    tasks_.erase(it);
  }
  finished_.clear();
  return done;
}

Status TaskGroup::Spawn(std::function<void(const StopToken&)> fn, std::function<void()> onStop) {
  std::vector<Task> done;
  Status result;
  {
    std::lock_guard lock(mu_);
    done = takeFinishedL();
    if (stopped_) {
      result = Error::Failed("start task", "task group stopped");
    } else {
      const uint64_t id = ++next_;
      // The new task records its end under mu_, which we hold until it is entered below.
      auto task = Task::Start([this, id, fn = std::move(fn)](const StopToken& stop) {
        fn(stop);
        std::lock_guard end(mu_);
        finished_.push_back(id);
      });
      if (!task) {
        result = task.error();
      } else {
        if (onStop) task->OnStop(std::move(onStop));
        tasks_.emplace(id, std::move(task.value()));
      }
    }
  }
  done.clear();  // joins finished tasks outside the lock
  return result;
}

void TaskGroup::Reap() {
  std::vector<Task> done;
  {
    std::lock_guard lock(mu_);
    done = takeFinishedL();
  }
}

void TaskGroup::StopAndJoin() {
  std::map<uint64_t, Task> all;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    all.swap(tasks_);
    finished_.clear();
  }
  for (auto& [id, t] : all) t.RequestStop();
  all.clear();  // joins
}

std::size_t TaskGroup::Size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace brikal
