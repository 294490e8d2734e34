// Task and StopToken.
#include "base/task.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/fatal.h"

namespace brikal {

bool StopToken::SleepUntil(std::chrono::steady_clock::time_point deadline) const {
  // A stop request wakes the wait through the token's own callback.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never holds, so a spurious wake-up goes back to waiting and only the deadline or
  // a stop request ends the wait. The any variant is used because std::condition_variable has no
  // wait that takes a stop token.
  cv.wait_until(lock, token_, deadline, [] { return false; });
  return !token_.stop_requested();
}

Result<Task> Task::Start(std::function<void(const StopToken&)> fn) {
  Task t;
  try {
    t.thread_ = std::jthread([fn = std::move(fn)](std::stop_token token) { fn(StopToken(std::move(token))); });
  } catch (const std::system_error& e) {
    return Error::Failed("start task", e.what());
  }
  return t;
}

void Task::RequestStop() {
  if (thread_.joinable()) thread_.request_stop();
}

void Task::OnStop(std::function<void()> fn) {
  if (!thread_.joinable()) return;
  // If a stop was already requested, fn runs right here on the calling thread, before onStop_ is
  // set; otherwise it runs on the thread that calls RequestStop.
  onStop_ = std::make_unique<Callback>(thread_.get_stop_token(), std::move(fn));
}

void Task::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

Task::~Task() {
  // Join skips the calling thread, which would leave the jthread's destructor to join itself and
  // terminate without this message.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    fatal("task destroyed from its own thread");
  }
  RequestStop();
  Join();
}

Task& Task::operator=(Task&& o) noexcept {
  if (this != &o) {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
      fatal("task replaced from its own thread");
    }
    RequestStop();
    Join();
    onStop_.reset();
    thread_ = std::move(o.thread_);
    onStop_ = std::move(o.onStop_);
  }
  return *this;
}

}  // namespace brikal
