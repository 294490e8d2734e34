// Task: a joinable thread with a stop request. Every task ends with its owner: destroying a
// Task asks it to stop and joins it. Tasks wait through their StopToken so a stop wakes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/result.h"

namespace brikal {

class StopToken {
 public:
  bool StopRequested() const;
  // Sleeps for d or until a stop is requested; true when the full time passed.
  template <typename Rep, typename Per>
  bool SleepFor(std::chrono::duration<Rep, Per> d) const {
    return SleepUntil(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  }
  bool SleepUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  friend class Task;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::function<void()> onStop;  // extra wake-up, e.g. closing a queue the task waits on
  };
  explicit StopToken(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

class Task {
 public:
  Task() = default;
  ~Task();
  Task(Task&&) noexcept;
  Task& operator=(Task&&) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Starts fn on a new thread. Thread creation can fail under load: that is an error value.
  static Result<Task> Start(std::function<void(const StopToken&)> fn);

  // Asks the task to stop: wakes its StopToken waits and runs the stop callback.
  void RequestStop();
  // Sets a callback run (once) by RequestStop, for waking a task blocked elsewhere.
  void OnStop(std::function<void()> fn);
  // Waits for the task to end. Joining from the task itself detaches nothing: it is skipped
  // and the thread is joined by whoever destroys the Task last.
  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  std::shared_ptr<StopToken::State> state_;
  std::thread thread_;
};

}  // namespace brikal
