// Matrix: a playfield, preview or decorative grid of W x (H + B) cells (B hidden buffer rows
// above the visible ones), the active piece and the per-player values that travel with it.
// Drawing the ghost and the active piece over the cells is the client's; the cell-level rules
// (cell access, placement, row clears, garbage rows, combos) are free functions in mino/rules.h.
//
// A plain record: the fields are public and guarded by the matrix's lock, held through a
// MatrixLock (the active piece is guarded by it too). Names starting in lower case or ending
// in L expect the caller to hold the lock; capitalised ones take it. The sizes, the type and
// the queues are set before the matrix is shared and read without the lock. A
// default-constructed Matrix is an empty "wire copy" (no sizes, queues or bag) that the wire
// layer fills field by field and hands to Replace.
//
// Posting: events are collected under the lock and go to Event once it is released, without
// waiting (an event that finds the queue full waits in the matrix for the next post);
// its changes are announced on changes (a merged flag, never waits; skipped when null), movement
// notices to Move (TrySend: a full queue drops the notice, its value carries no meaning).
//
// Timers: the lock delay of a landing piece and the rise of announced garbage are entries on
// the timer group the matrix is given (SetTimers); the matrix starts no thread. Reset cancels
// them; destruction closes the group, waiting at most for a callback under way. While paused
// no timer is armed, and resuming arms them again where they stood on the matrix's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/timer.h"
#include "base/timing.h"
#include "event/change.h"
#include "event/event.h"
#include "mino/bag.h"
#include "mino/block.h"
#include "mino/cells.h"
#include "mino/piece.h"
#include "mino/point.h"
#include "mino/timing.h"

namespace brikal::mino {

enum MatrixType : int64_t {
  MatrixStandard = 0,
  MatrixPreview = 1,
  MatrixCustom = 2,
};

using EventQueuePtr = std::shared_ptr<event::EventQueue>;
using MoveQueue = Chan<int>;
using Clock = std::function<TimePoint()>;

inline constexpr std::size_t kMoveQueueCapacity = 10;

// Index of cell (x, y) in a cell list of width w.
inline int64_t I(int64_t x, int64_t y, int64_t w) { return y * w + x; }

// fibonacci(0) = 0, fibonacci(1) = 1, ...
int64_t fibonacci(int64_t n);

// What Replace takes over from a peer's copy of a playfield, as views of the copy's fields.
struct MatrixUpdate {
  std::span<const mino::Block> M;  // taken only when it has as many cells as the matrix
  const Piece* P = nullptr;        // null: no piece
  std::string_view PlayerName;
  int64_t GarbageSent = 0;
  int64_t GarbageReceived = 0;
  int64_t Speed = 0;
  bool GameOver = false;
  const Cells* MatrixM = nullptr;  // another matrix's M, taken instead of M when set
  int64_t LinesCleared = 0;
};

class Matrix {
 public:
  Matrix();  // an empty wire copy
  Matrix(int64_t w, int64_t h, int64_t b, EventQueuePtr events, event::ChangeSignalPtr changes, MatrixType type,
         const Timing& timing = DefaultTiming());
  ~Matrix();
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  int64_t W = 0;
  int64_t H = 0;
  int64_t B = 0;
  Cells M BRIKAL_GUARDED_BY(mu_);  // "M": settled cells, index I(x, y, W)
  std::shared_ptr<mino::Bag> Bag BRIKAL_GUARDED_BY(mu_);
  std::shared_ptr<Piece> P BRIKAL_GUARDED_BY(mu_);  // "P": the active piece (guarded too), may be null
  std::string PlayerName BRIKAL_GUARDED_BY(mu_);      // "pn"
  MatrixType Type = MatrixStandard;  // "ty"
  EventQueuePtr Event;         // owned by the game; the matrix only posts
  // Capacity 10, made by the constructor; null in a wire copy or a matrix kept state only.
  std::shared_ptr<MoveQueue> Move;
  event::ChangeSignalPtr changes;  // owned by the game; may be null
  int64_t Combo BRIKAL_GUARDED_BY(mu_) = 0;           // "mc"
  TimePoint ComboStart BRIKAL_GUARDED_BY(mu_){};
  TimePoint ComboEnd BRIKAL_GUARDED_BY(mu_){};
  int64_t PendingGarbage BRIKAL_GUARDED_BY(mu_) = 0;
  TimePoint PendingGarbageTime BRIKAL_GUARDED_BY(mu_){};
  int64_t LinesCleared BRIKAL_GUARDED_BY(mu_) = 0;    // "lc", rows cleared in this match
  int64_t GarbageSent BRIKAL_GUARDED_BY(mu_) = 0;     // "gs"
  int64_t GarbageReceived BRIKAL_GUARDED_BY(mu_) = 0; // "gr"
  int64_t Speed BRIKAL_GUARDED_BY(mu_) = 0;           // "sp", landings per minute
  bool GameOver BRIKAL_GUARDED_BY(mu_) = false;       // "go"
  std::vector<TimePoint> lands BRIKAL_GUARDED_BY(mu_);  // recent landing times, oldest first
  // Bumped by every change made through this record's operations, so senders can reuse the
  // bytes of an unchanged matrix. Code that writes fields directly bumps it too. The cells
  // count their own writes (M.Writes()): what is kept of them needs no bump by hand
  // (Revision in mino/rules.h adds the two).
  uint64_t Version BRIKAL_GUARDED_BY(mu_) = 0;

  // Tells the analysis that the caller holds this matrix's lock where it cannot see it: in a
  // lambda run under a MatrixLock, or over a list of matrixes locked together.
  void AssertHeld() const BRIKAL_ASSERT_CAPABILITY(mu_) {}
  // The lock as annotations elsewhere name it (BRIKAL_REQUIRES(m.Capability())); nothing can lock
  // through it.
  const Mutex& Capability() const BRIKAL_RETURN_CAPABILITY(mu_) { return mu_; }

  bool AttachBag(std::shared_ptr<mino::Bag> bag);

  // Lets go of the movement queue, for a matrix that is not played where it is kept (the
  // server's copy of a player's playfield). Call it before the matrix is shared; movement
  // notices are then not sent.
  void KeepStateOnly();

  // Pieces and movement.
  bool TakePiece();
  bool MovePiece(int64_t dx, int64_t dy);
  bool RotatePiece(int n, int direction);
  void LowerPiece();
  void HardDropPiece();
  // Says "this playfield changed" to whoever draws it (merged with others not yet taken), for
  // a change made straight to the cells.
  void AnnounceChange();

  // Lifecycle and copies.
  void Reset();
  // Takes over other's cells, piece, name, rows cleared, garbage totals and speed, unless this matrix is
  // finished and the copy is not. A cell list of the wrong size, or a piece not wholly inside
  // this grid, is ignored (this matrix keeps its own); the rest of the copy is still taken.
  // The copy's lock is taken after this one's, so a copy must never be replaced into.
  void Replace(const Matrix& other);
  void Replace(const MatrixUpdate& other);

  // Landing, line clears, combos, garbage.
  void AddPendingGarbage(int64_t lines);
  // From now on calls ReceiveGarbage on the ticks of garbageRise counted from this call
  // (those ticks only while garbage is pending); a second call does nothing. Fails without
  // a timer group.
  Status StartGarbageTimer();
  void ReceiveGarbage();
  void SetGameOver();
  // The values that travel with the playfield from the lobby: the player's name and garbage
  // totals. Written, with the version moved, only where they differ.
  void SetNameAndTotalsL(std::string_view name, int64_t sent, int64_t received) BRIKAL_REQUIRES(mu_);
  // Out of the match without dimming its cells: a player who arrived while it was under way.
  void MarkOutL() BRIKAL_REQUIRES(mu_);

  // The clock behind every time this matrix notes (tests pass a fake one).
  void SetClock(Clock clock);
  TimePoint now() const;  // reads the clock set last; SetClock comes before sharing
  const Timing& timing() const { return *timing_; }
  // Where the lock delay and rising garbage wait for their time. Without one a landing piece
  // locks at once and no garbage rises by itself.
  void SetTimers(std::unique_ptr<TimerGroup> timers);
  // While paused (the matrix's clock stands still) nothing locks or rises by itself.
  void SetPaused(bool paused);

 private:
  // Rules under the lock, for the operations above.
  bool takePiece() BRIKAL_REQUIRES(mu_);
  bool movePiece(int64_t dx, int64_t dy) BRIKAL_REQUIRES(mu_);
  void landPiece() BRIKAL_REQUIRES(mu_);
  void finishLandingPiece() BRIKAL_REQUIRES(mu_);
  void moved();  // a movement notice, dropped when the queue is full
  // When the landing piece locks: the first check (a whole number of lockCheck periods
  // after landing began) that is lockDelay after the start and after the last reset.
  TimePoint lockDueL() const BRIKAL_REQUIRES(mu_);
  void armLockL() BRIKAL_REQUIRES(mu_);
  void onLockTimer(uint64_t generation) BRIKAL_EXCLUDES(mu_);
  void cancelLockL() BRIKAL_REQUIRES(mu_);
  void armGarbageL() BRIKAL_REQUIRES(mu_);
  void onGarbageTimer(uint64_t generation, int64_t tick) BRIKAL_EXCLUDES(mu_);
  void cancelGarbageL() BRIKAL_REQUIRES(mu_);
  void receiveGarbageL() BRIKAL_REQUIRES(mu_);
  // Arms job at when on the matrix's clock; the entry's id (0 when there is no group).
  TimerGroup::Id armL(TimePoint when, TimerGroup::Job job) BRIKAL_REQUIRES(mu_);
  bool pieceInside(const Piece& piece) const BRIKAL_REQUIRES(mu_);
  void replaceL(const MatrixUpdate& other) BRIKAL_REQUIRES(mu_);
  // Collects an event (caller holds the lock); flushPosts hands the collected ones on.
  void post(const event::Event& e) BRIKAL_REQUIRES(mu_);
  // Caller holds no matrix lock: queues the collected events in order, without waiting.
  void flushPosts() BRIKAL_EXCLUDES(mu_);
  void updateSpeedL() BRIKAL_REQUIRES(mu_);

  friend class MatrixLock;
  // Taken before mu_: one flush at a time.
  Mutex flushMu_ BRIKAL_ACQUIRED_BEFORE(mu_);
  mutable Mutex mu_;
  std::shared_ptr<const Timing> timing_;  // shared by every playfield of the same timing
  Clock clock_;
  std::vector<event::Event> outbox_ BRIKAL_GUARDED_BY(mu_);  // no room taken while empty
  // A timer callback acts only when its generation is still the current one, so a cancelled
  // entry that had already started does nothing.
  std::unique_ptr<TimerGroup> timers_ BRIKAL_GUARDED_BY(mu_);
  bool paused_ BRIKAL_GUARDED_BY(mu_) = false;
  TimePoint lockStart_ BRIKAL_GUARDED_BY(mu_){};       // when the active piece began landing
  TimerGroup::Id lockTimer_ BRIKAL_GUARDED_BY(mu_) = 0;
  uint64_t lockGeneration_ BRIKAL_GUARDED_BY(mu_) = 0;
  bool garbageOn_ BRIKAL_GUARDED_BY(mu_) = false;      // StartGarbageTimer was called
  TimePoint garbageOrigin_ BRIKAL_GUARDED_BY(mu_){};   // the garbage ticks are this plus whole periods
  int64_t garbageTick_ BRIKAL_GUARDED_BY(mu_) = 0;     // the last tick that ran
  TimerGroup::Id garbageTimer_ BRIKAL_GUARDED_BY(mu_) = 0;
  uint64_t garbageGeneration_ BRIKAL_GUARDED_BY(mu_) = 0;
};

// Holds a matrix's lock for its scope; Unlock and Lock let a scope let go for a while.
class BRIKAL_SCOPED_CAPABILITY MatrixLock {
 public:
  explicit MatrixLock(const Matrix& m) BRIKAL_ACQUIRE(m.mu_);
  ~MatrixLock() BRIKAL_RELEASE();
  MatrixLock(const MatrixLock&) = delete;
  MatrixLock& operator=(const MatrixLock&) = delete;

  void Unlock() BRIKAL_RELEASE();
  void Lock() BRIKAL_ACQUIRE();

 private:
  Mutex& mu_;
  bool held_ = true;
};

inline MatrixLock::MatrixLock(const Matrix& m) : mu_(m.mu_) { mu_.Lock(); }
inline MatrixLock::~MatrixLock() {
  if (held_) mu_.Unlock();
}
inline void MatrixLock::Unlock() {
  held_ = false;
  mu_.Unlock();
}
inline void MatrixLock::Lock() {
  mu_.Lock();
  held_ = true;
}

std::shared_ptr<Matrix> NewMatrix(int64_t w, int64_t h, int64_t b, EventQueuePtr events, event::ChangeSignalPtr changes,
                                  MatrixType type, const Timing& timing = DefaultTiming());

}  // namespace brikal::mino
