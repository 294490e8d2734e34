// What the model announces about a game, and the merged flags that carry such news to the
// side that shows it. The model names no part of any screen: it says "this playfield
// changed", and whoever draws decides what that means for the picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/mutex.h"

namespace brikal::event {

enum class Change : int {
  Game = 0,       // the match started, was reset or ended: any playfield may look different
  Playfield = 1,  // a playfield that reports its changes (the local player's and its preview)
  Opponents = 2,  // the other players' playfields or the roster beside them
};
inline constexpr int kChangeKinds = 3;

// Flags of Kind (an enum of at most 32 values from 0), merged until the taking side takes
// them, with one wake of that side per batch. Posting never waits, so it is safe from any
// task with any lock held (a playfield posts under its own lock).
template <typename Kind>
class FlagSignal {
 public:
  using WakeFn = std::function<void()>;

  // The flags a Take handed over.
  class Set {
   public:
    bool Has(Kind k) const { return (bits_ & Bit(k)) != 0; }
    bool Empty() const { return bits_ == 0; }

   private:
    friend FlagSignal;
    explicit Set(uint32_t bits) : bits_(bits) {}
    uint32_t bits_;
  };

  // The taking side's wake; it must not wait (the client's: a frame request to the UI loop).
  // Set before the first post, or null for none.
  void SetWake(WakeFn wake) {
    MutexLock l(mu_);
    wake_ = std::move(wake);
  }
  // Any task: marks k wanted; the first post after a Take wakes the taking side.
  void Post(Kind k) {
    if (pending_.fetch_or(Bit(k)) != 0) return;  // a wake is on its way
    MutexLock l(mu_);
    if (wake_) wake_();
  }
  // The taking side: the wanted set, cleared.
  Set Take() { return Set(pending_.exchange(0)); }

 private:
  // A value outside 0..31 counts as the first kind, the widest by convention.
  static constexpr uint32_t Bit(Kind k) {
    const auto v = static_cast<uint32_t>(k);
    return v < 32 ? 1u << v : 1u;
  }

  std::atomic<uint32_t> pending_{0};
  Mutex mu_;  // taken before the wake's own locks
  WakeFn wake_ BRIKAL_GUARDED_BY(mu_);
};

using ChangeSignal = FlagSignal<Change>;
using ChangeSignalPtr = std::shared_ptr<ChangeSignal>;

}  // namespace brikal::event
