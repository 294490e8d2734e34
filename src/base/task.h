// Task: a joinable thread with a stop request, on std::jthread. Every task ends with its
// owner: destroying a Task asks it to stop and joins it, and a Task is never detached. Tasks
// wait through their StopToken so a stop wakes them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/result.h"

namespace brikal {

class StopToken {
 public:
  bool StopRequested() const { return token_.stop_requested(); }
  // Sleeps for d or until a stop is requested; true when the full time passed.
  template <typename Rep, typename Per>
  bool SleepFor(std::chrono::duration<Rep, Per> d) const {
    return SleepUntil(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  }
  bool SleepUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  friend class Task;
  explicit StopToken(std::stop_token token) : token_(std::move(token)) {}
  std::stop_token token_;
};

class Task {
 public:
  Task() = default;
  // Asks the task to stop and joins it. Destroying a task from its own thread is a broken
  // invariant (its owner, on another thread, destroys it) and stops the program.
  ~Task();
  Task(Task&&) noexcept = default;
  // Stops and joins the task held before.
  Task& operator=(Task&&) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Starts fn on a new thread. Thread creation can fail under load: that is an error value.
  static Result<Task> Start(std::function<void(const StopToken&)> fn);

  // Asks the task to stop: wakes its StopToken waits and runs the stop callback.
  void RequestStop();
  // Sets a callback run (once) when a stop is requested, for waking a task blocked
  // elsewhere; at once when one was requested already.
  void OnStop(std::function<void()> fn);
  // Waits for the task to end. From the task itself it returns at once.
  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  using Callback = std::stop_callback<std::function<void()>>;
  std::jthread thread_;
  std::unique_ptr<Callback> onStop_;
};

}  // namespace brikal
