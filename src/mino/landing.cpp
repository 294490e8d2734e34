// Matrix, continued: landing with the lock delay, speed, incoming garbage and game over.
#include <algorithm>
#include <cmath>

#include "base/fatal.h"
#include "base/saturate.h"
#include "mino/matrix.h"
#include "mino/rules.h"

namespace brikal::mino {

namespace {

// How many whole periods it takes to cover since (period > 0): since / period, rounded up.
int64_t PeriodsCovering(Duration since, Duration period) {
  int64_t n = since / period;
  if (n * period < since) ++n;
  return n;
}

}  // namespace

Matrix::~Matrix() {
  std::unique_ptr<TimerGroup> timers;
  {
    MutexLock lock(mu_);
    // A callback already waiting for the lock finds itself cancelled.
    cancelLockL();
    cancelGarbageL();
    timers.swap(timers_);
  }
  // Outside the lock: that callback must get the lock to return.
  if (timers) timers->Close();
}

int64_t fibonacci(int64_t n) {
  if (n <= 0) return 0;
  int64_t a = 0, b = 1;  // iterative: the same values as the recursive definition
  for (int64_t k = 1; k < n; ++k) {
    const int64_t next = SatAdd(a, b);
    a = b;
    b = next;
  }
  return b;
}

// ---- landing ----

void Matrix::SetTimers(std::unique_ptr<TimerGroup> timers) {
  {
    MutexLock lock(mu_);
    cancelLockL();
    cancelGarbageL();
    timers_.swap(timers);
    armLockL();
    armGarbageL();
  }
  if (timers) timers->Close();  // the group given before
}

void Matrix::SetPaused(bool paused) {
  MutexLock lock(mu_);
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    cancelLockL();
    cancelGarbageL();
  } else {
    armLockL();
    armGarbageL();
  }
}

TimerGroup::Id Matrix::armL(TimePoint when, TimerGroup::Job job) {
  if (!timers_) return 0;
  // Our clock first, the group's second: the entry then never runs before when on ours.
  const Duration wait = when - now();
  return timers_->At(timers_->Now() + wait, std::move(job));
}

void Matrix::landPiece() {
  if (!P) return;
  if (P->landing || P->landed || GameOver) return;
  P->landing = true;
  lockStart_ = now();
  if (!timers_) {
    finishLandingPiece();  // nothing to wait on: the piece locks now rather than hang
    return;
  }
  armLockL();
}

TimePoint Matrix::lockDueL() const {
  TimePoint due = lockStart_ + timing_->lockDelay;
  if (P && P->resets > 0) due = std::max(due, P->lastReset + timing_->lockDelay);
  const Duration check = timing_->lockCheck;
  if (check <= Duration::zero()) return due;
  return lockStart_ + std::max<int64_t>(PeriodsCovering(due - lockStart_, check), 1) * check;
}

void Matrix::armLockL() {
  cancelLockL();
  if (paused_ || !P || !P->landing || P->landed) return;
  const uint64_t generation = lockGeneration_;
  lockTimer_ = armL(lockDueL(), [this, generation] { onLockTimer(generation); });
}

void Matrix::cancelLockL() {
  ++lockGeneration_;
  if (lockTimer_ != 0 && timers_) timers_->Cancel(lockTimer_);
  lockTimer_ = 0;
}

void Matrix::onLockTimer(uint64_t generation) {
  {
    MutexLock lock(mu_);
    if (generation != lockGeneration_) return;
    lockTimer_ = 0;
    if (paused_ || !P || !P->landing || P->landed) return;
    // A move while landing postponed the lock: wait for the check it moved to. A piece
    // moved off a ledge meanwhile is dropped to its landing row here.
    if (now() < lockDueL()) {
      armLockL();
      return;
    }
    finishLandingPiece();
  }
  flushPosts();
}

void Matrix::finishLandingPiece() {
  if (GameOver || !P) return;
  if (P->landed) return;
  P->landed = true;
  cancelLockL();
  ++Version;
  const Piece& p = *P;
  const int64_t x = p.Position.X;
  int64_t y = p.Position.Y;
  int64_t row = -1;
  while (y >= 0 && row < 0) {
    if (y > 0 && CanAddAt(*this, p, {x, y - 1})) {
      --y;
      continue;
    }
    for (int64_t r = y - 1; r < H + B - 1; ++r) {
      if (CanAddAt(*this, p, {x, r})) {
        row = r;
        break;
      }
    }
    if (row < 0) --y;
  }
  if (row < 0) {
    post(event::NewGameOverEvent());
    AnnounceChange();
    return;
  }
  if (Status s = AddL(*this, p, p.Solid, {x, row}); !s) {
    fatal("failed to add piece when landing piece: " + s.error().message);
  }
  const int64_t cleared = ClearFilledL(*this);
  moved();
  updateSpeedL();
  if (cleared > 0) {
    LinesCleared = SatAdd(LinesCleared, cleared);
    int64_t g = addToCombo(*this, cleared);
    if (g > 0 && PendingGarbage > 0) {
      PendingGarbage -= g;
      if (PendingGarbage < 0) {
        g = -PendingGarbage;
        PendingGarbage = 0;
      } else {
        g = 0;
      }
    }
    if (g > 0) post(event::NewSendGarbageEvent(g));
  }
  if (!takePiece()) post(event::NewGameOverEvent());
  AnnounceChange();
}

void Matrix::updateSpeedL() {
  const TimePoint t = now();
  // Once old landings lie before the first recent one, they go together with that first
  // recent entry; with nothing recent (or nothing old) the list is kept. The list stays
  // bounded: after a pause at most the one landing before it survives the next trim.
  const auto firstRecent =
      std::find_if(lands.begin(), lands.end(), [&](TimePoint l) { return t - l <= timing_->speedWindow; });
  if (firstRecent != lands.end() && firstRecent != lands.begin()) lands.erase(lands.begin(), firstRecent + 1);
  lands.push_back(t);
  const auto n = static_cast<int64_t>(lands.size());
  if (n < 2) return;
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(t - lands.front()).count();
  const int64_t mean = elapsed / n;
  if (mean > 0) Speed = 60'000'000'000 / mean;  // landings on one clock reading keep the old value
}

// ---- incoming garbage ----

void Matrix::AddPendingGarbage(int64_t lines) {
  // Counts come from the server; a count below 1 announces nothing.
  if (lines <= 0) return;
  MutexLock lock(mu_);
  if (PendingGarbage == 0) PendingGarbageTime = now() + timing_->garbageDelay;
  PendingGarbage = SatAdd(PendingGarbage, lines);
  ++Version;
  armGarbageL();
}

Status Matrix::StartGarbageTimer() {
  MutexLock lock(mu_);
  if (!timers_) return Error{"failed to start garbage timer: no timer group"};
  if (garbageOn_) return {};
  garbageOn_ = true;
  garbageOrigin_ = now();
  garbageTick_ = 0;
  armGarbageL();
  return {};
}

void Matrix::armGarbageL() {
  if (!garbageOn_ || paused_ || GameOver || PendingGarbage <= 0 || garbageTimer_ != 0) return;
  // The first tick at or after both the pending time and now, and after the last one run.
  const Duration rise = std::max(timing_->garbageRise, Duration(1));
  const int64_t tick =
      std::max(PeriodsCovering(std::max(PendingGarbageTime, now()) - garbageOrigin_, rise), garbageTick_ + 1);
  const uint64_t generation = garbageGeneration_;
  garbageTimer_ = armL(garbageOrigin_ + tick * rise, [this, generation, tick] { onGarbageTimer(generation, tick); });
}

void Matrix::cancelGarbageL() {
  ++garbageGeneration_;
  if (garbageTimer_ != 0 && timers_) timers_->Cancel(garbageTimer_);
  garbageTimer_ = 0;
}

void Matrix::onGarbageTimer(uint64_t generation, int64_t tick) {
  {
    MutexLock lock(mu_);
    if (generation != garbageGeneration_) return;
    garbageTimer_ = 0;
    garbageTick_ = tick;
    receiveGarbageL();
    armGarbageL();
  }
  flushPosts();
}

void Matrix::ReceiveGarbage() {
  {
    MutexLock lock(mu_);
    receiveGarbageL();
  }
  flushPosts();
}

void Matrix::receiveGarbageL() {
  if (PendingGarbage > 0 && !GameOver && !paused_ && now() >= PendingGarbageTime) {
    --PendingGarbage;
    ++Version;
    if (!addGarbage(*this, 1)) post(event::NewGameOverEvent());
  }
}

void Matrix::SetGameOver() {
  MutexLock lock(mu_);
  if (GameOver) return;
  GameOver = true;
  cancelLockL();
  cancelGarbageL();
  Combo = 0;
  ComboStart = ComboEnd = TimePoint{};
  for (std::size_t i = 0; i < M.size(); ++i) {
    if (IsSolid(M[i])) M.Set(i, static_cast<mino::Block>(M[i] - 7));
  }
  ++Version;
}

void Matrix::SetNameAndTotalsL(std::string_view name, int64_t sent, int64_t received) {
  if (PlayerName == name && GarbageSent == sent && GarbageReceived == received) return;
  PlayerName = name;
  GarbageSent = sent;
  GarbageReceived = received;
  ++Version;
}

void Matrix::MarkOutL() {
  if (GameOver) return;
  GameOver = true;
  ++Version;
}

}  // namespace brikal::mino
