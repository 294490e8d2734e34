// Mutex, MutexLock and CondVar: std::mutex and std::condition_variable with the lock
// convention written as annotations that clang checks (-Wthread-safety); SharedMutex with
// ReaderLock and WriterLock likewise over std::shared_mutex. Under other compilers
// the annotations are empty and the types cost exactly what the std ones do.
//
//   Mutex mu_;
//   int64_t pending_ BRIKAL_GUARDED_BY(mu_) = 0;
//   void dropQueuedL() BRIKAL_REQUIRES(mu_);
//
// A lambda is checked as a function of its own that holds nothing: a wait predicate that reads
// guarded fields starts with mu_.AssertHeld().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define BRIKAL_TSA(x) __attribute__((x))
#else
#define BRIKAL_TSA(x)
#endif

#define BRIKAL_CAPABILITY(x) BRIKAL_TSA(capability(x))
#define BRIKAL_SCOPED_CAPABILITY BRIKAL_TSA(scoped_lockable)
#define BRIKAL_GUARDED_BY(x) BRIKAL_TSA(guarded_by(x))
#define BRIKAL_PT_GUARDED_BY(x) BRIKAL_TSA(pt_guarded_by(x))
#define BRIKAL_ACQUIRED_BEFORE(...) BRIKAL_TSA(acquired_before(__VA_ARGS__))
#define BRIKAL_ACQUIRED_AFTER(...) BRIKAL_TSA(acquired_after(__VA_ARGS__))
#define BRIKAL_REQUIRES(...) BRIKAL_TSA(requires_capability(__VA_ARGS__))
#define BRIKAL_EXCLUDES(...) BRIKAL_TSA(locks_excluded(__VA_ARGS__))
#define BRIKAL_ACQUIRE(...) BRIKAL_TSA(acquire_capability(__VA_ARGS__))
#define BRIKAL_RELEASE(...) BRIKAL_TSA(release_capability(__VA_ARGS__))
#define BRIKAL_ACQUIRE_SHARED(...) BRIKAL_TSA(acquire_shared_capability(__VA_ARGS__))
#define BRIKAL_RELEASE_SHARED(...) BRIKAL_TSA(release_shared_capability(__VA_ARGS__))
#define BRIKAL_REQUIRES_SHARED(...) BRIKAL_TSA(requires_shared_capability(__VA_ARGS__))
#define BRIKAL_TRY_ACQUIRE(...) BRIKAL_TSA(try_acquire_capability(__VA_ARGS__))
#define BRIKAL_ASSERT_CAPABILITY(x) BRIKAL_TSA(assert_capability(x))
#define BRIKAL_RETURN_CAPABILITY(x) BRIKAL_TSA(lock_returned(x))
#define BRIKAL_NO_THREAD_SAFETY_ANALYSIS BRIKAL_TSA(no_thread_safety_analysis)

namespace brikal {

class CondVar;

class BRIKAL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() BRIKAL_ACQUIRE() { mu_.lock(); }
  void Unlock() BRIKAL_RELEASE() { mu_.unlock(); }
  bool TryLock() BRIKAL_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis that the caller holds the lock (where it cannot see it, as in a lambda).
  void AssertHeld() const BRIKAL_ASSERT_CAPABILITY(this) {}

  // BasicLockable, for std::scoped_lock over several records.
  void lock() BRIKAL_ACQUIRE() { mu_.lock(); }
  void unlock() BRIKAL_RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a lock for its scope; Unlock and Lock let a scope let go for a while (to queue lines
// after taking what it needs, say) and take it again. M is Mutex or another capability with
// Lock and Unlock.
template <typename M>
class BRIKAL_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(M& mu) BRIKAL_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~ScopedLock() BRIKAL_RELEASE() {
    if (held_) mu_.Unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void Unlock() BRIKAL_RELEASE() {
    held_ = false;
    mu_.Unlock();
  }
  void Lock() BRIKAL_ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  M& mu_;
  bool held_ = true;
};

using MutexLock = ScopedLock<Mutex>;

// A reader/writer lock: many readers at once, or one writer. Not copied (as its member).
class BRIKAL_CAPABILITY("mutex") SharedMutex {
 public:
  void Lock() BRIKAL_ACQUIRE() { mu_.lock(); }
  void Unlock() BRIKAL_RELEASE() { mu_.unlock(); }
  void LockShared() BRIKAL_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() BRIKAL_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

using WriterLock = ScopedLock<SharedMutex>;

// Holds a SharedMutex shared for its scope.
class BRIKAL_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) BRIKAL_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.LockShared(); }
  ~ReaderLock() BRIKAL_RELEASE() { mu_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable waited on with a held Mutex.
class CondVar {
 public:
  void Wait(Mutex& mu) BRIKAL_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  template <typename Pred>
  void Wait(Mutex& mu, Pred pred) BRIKAL_REQUIRES(mu) {
    while (!pred()) Wait(mu);
  }
  // False when the deadline passed first.
  template <typename Clock, typename Dur>
  bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Dur> deadline) BRIKAL_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  template <typename Clock, typename Dur, typename Pred>
  bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Dur> deadline, Pred pred) BRIKAL_REQUIRES(mu) {
    while (!pred()) {
      if (!WaitUntil(mu, deadline)) return pred();
    }
    return true;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace brikal
