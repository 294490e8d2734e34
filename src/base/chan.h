// Chan<T>: a bounded queue shared by tasks. Capacity 0 is a hand-over: Send returns only
// once a receiver has taken the value. Close wakes every waiter; receivers drain what is left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace brikal {

template <typename T>
class Chan {
 public:
  explicit Chan(std::size_t capacity = 0) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Waits while full; false once closed (the value is dropped).
  bool Send(T value) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < Room(); });
    if (closed_) return false;
    const std::uint64_t ticket = ++sent_;
    items_.push_back(std::move(value));
    if (capacity_ == 0) {
      // Hand-over: wait until a receiver has taken this value (or the channel closed). The
      // wait releases the lock, so the receiver woken here does not block on it.
      notEmpty_.notify_one();
      taken_.wait(lock, [&] { return closed_ || received_ >= ticket; });
      return received_ >= ticket;
    }
    // Woken after the unlock, so the receiver does not block at once on the lock still held.
    lock.unlock();
    notEmpty_.notify_one();
    return true;
  }

  // Never waits; false when full or closed. On a hand-over channel it succeeds only when a
  // receiver is already waiting.
  bool TrySend(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      if (capacity_ == 0 ? waitingReceivers_ <= items_.size() : items_.size() >= capacity_) return false;
      ++sent_;
      items_.push_back(std::move(value));
    }
    notEmpty_.notify_one();
    return true;
  }

  // Waits for a value; empty once closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lock(mu_);
    ++waitingReceivers_;
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    --waitingReceivers_;
    return PopAndNotify(lock);
  }

  // Waits until the deadline; empty on time-out or once closed and drained.
  template <typename Clock, typename Dur>
  std::optional<T> RecvUntil(std::chrono::time_point<Clock, Dur> deadline) {
    std::unique_lock lock(mu_);
    ++waitingReceivers_;
    notEmpty_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    --waitingReceivers_;
    return PopAndNotify(lock);
  }

  template <typename Rep, typename Per>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Per> d) {
    return RecvUntil(std::chrono::steady_clock::now() + d);
  }

  std::optional<T> TryRecv() {
    std::unique_lock lock(mu_);
    return PopAndNotify(lock);
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    taken_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  std::size_t Room() const { return capacity_ == 0 ? 1 : capacity_; }

  // Takes the front value and unlocks before waking a sender; lock is released on return.
  std::optional<T> PopAndNotify(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    ++received_;
    lock.unlock();
    notFull_.notify_one();
    if (capacity_ == 0) taken_.notify_all();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_, taken_;
  // A list takes no room while empty (a deque takes about 600 bytes at once), and a server
  // keeps a queue per connection that is mostly empty.
  std::list<T> items_;  // guarded by mu_
  std::uint64_t sent_ = 0, received_ = 0;
  std::size_t waitingReceivers_ = 0;
  bool closed_ = false;
};

}  // namespace brikal
