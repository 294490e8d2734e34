// Task and StopToken.
#include "base/task.h"

#include <system_error>

namespace brikal {

bool StopToken::StopRequested() const {
  std::lock_guard lock(s_->mu);
  return s_->stop;
}

bool StopToken::SleepUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(s_->mu);
  return !s_->cv.wait_until(lock, deadline, [&] { return s_->stop; });
}

Result<Task> Task::Start(std::function<void(const StopToken&)> fn) {
  Task t;
  t.state_ = std::make_shared<StopToken::State>();
  try {
    t.thread_ = std::thread([fn = std::move(fn), tok = StopToken(t.state_)] { fn(tok); });
  } catch (const std::system_error& e) {
    return Error::Failed("start task", e.what());
  }
  return t;
}

void Task::RequestStop() {
  if (!state_) return;
  std::function<void()> cb;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stop) return;
    state_->stop = true;
    cb = std::move(state_->onStop);
    state_->cv.notify_all();
  }
  if (cb) cb();
}

void Task::OnStop(std::function<void()> fn) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->onStop = std::move(fn);
}

void Task::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

Task::~Task() {
  RequestStop();
  Join();
  if (thread_.joinable()) thread_.detach();  // only when a task destroys its own handle
}

Task::Task(Task&& o) noexcept : state_(std::move(o.state_)), thread_(std::move(o.thread_)) {}

Task& Task::operator=(Task&& o) noexcept {
  if (this != &o) {
    RequestStop();
    Join();
    if (thread_.joinable()) thread_.detach();
    state_ = std::move(o.state_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

}  // namespace brikal
