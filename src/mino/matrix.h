// Matrix: a playfield, preview or decorative grid of W x (H + B) cells (B hidden buffer rows
// above the visible ones), its overlay for the ghost and active piece, the active piece and
// the per-player values that travel with it.
//
// A plain record: the fields are public and guarded by the matrix lock (Lock/Unlock). Names
// starting in lower case or ending in L expect the caller to hold the lock; capitalised ones
// take it. A default-constructed Matrix is an empty "wire copy" (no sizes, queues or bag)
// that the wire layer fills field by field and hands to Replace.
//
// Posting: events are collected under the lock and go to Event once it is released, without
// waiting (an event that finds the queue full waits in the matrix for the next post);
// redraw requests go to draw (a merged flag, never waits; skipped when null), movement
// notices to Move (TrySend: a full queue drops the notice, its value carries no meaning).
//
// Timers: the lock delay of a landing piece and the rise of announced garbage are entries on
// the timer group the matrix is given (SetTimers); the matrix starts no thread. Reset cancels
// them; destruction closes the group, waiting at most for a callback under way. While paused
// no timer is armed, and resuming arms them again where they stood on the matrix's clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/result.h"
#include "base/timer.h"
#include "base/timing.h"
#include "event/event.h"
#include "mino/bag.h"
#include "mino/block.h"
#include "mino/piece.h"
#include "mino/point.h"

namespace brikal::mino {

enum MatrixType : int64_t {
  MatrixStandard = 0,
  MatrixPreview = 1,
  MatrixCustom = 2,
};

using EventQueuePtr = std::shared_ptr<event::EventQueue>;
// Redraw requests (the name kept from when they were a queue).
using DrawQueuePtr = std::shared_ptr<event::DrawSignal>;
using MoveQueue = Chan<int>;
using Clock = std::function<TimePoint()>;

inline constexpr std::size_t kMoveQueueCapacity = 10;

// Index of cell (x, y) in a cell list of width w.
inline int64_t I(int64_t x, int64_t y, int64_t w) { return y * w + x; }

// fibonacci(0) = 0, fibonacci(1) = 1, ...
int64_t fibonacci(int64_t n);

class Matrix {
 public:
  Matrix();  // an empty wire copy
  Matrix(int64_t w, int64_t h, int64_t b, EventQueuePtr events, DrawQueuePtr draw, MatrixType type,
         const Timing& timing = DefaultTiming());
  ~Matrix();
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  int64_t W = 0;
  int64_t H = 0;
  int64_t B = 0;
  std::vector<mino::Block> M;  // "M": settled cells, index I(x, y, W)
  std::vector<mino::Block> O;  // overlay: ghost and active piece as last drawn
  std::shared_ptr<mino::Bag> Bag;
  std::shared_ptr<Piece> P;    // "P": the active piece, may be null
  std::string PlayerName;      // "pn"
  MatrixType Type = MatrixStandard;  // "ty"
  EventQueuePtr Event;         // owned by the game; the matrix only posts
  std::shared_ptr<MoveQueue> Move;  // capacity 10, made by the constructor (null in a wire copy)
  DrawQueuePtr draw;           // owned by the game; may be null
  int64_t Combo = 0;           // "mc"
  TimePoint ComboStart{};
  TimePoint ComboEnd{};
  int64_t PendingGarbage = 0;
  TimePoint PendingGarbageTime{};
  int64_t LinesCleared = 0;    // "lc"
  int64_t GarbageSent = 0;     // "gs"
  int64_t GarbageReceived = 0; // "gr"
  int64_t Speed = 0;           // "sp", landings per minute
  bool GameOver = false;       // "go"
  std::vector<TimePoint> lands;  // recent landing times, oldest first
  // Bumped by every change made through this record's operations, so encoders can reuse the
  // bytes of an unchanged matrix. Code that writes fields directly bumps it too.
  uint64_t Version = 0;
  std::mutex mu;

  void Lock() { mu.lock(); }
  void Unlock() { mu.unlock(); }

  bool AttachBag(std::shared_ptr<mino::Bag> bag);

  // Cell access, no lock. Outside the grid reads as BlockGarbage.
  mino::Block Block(int64_t x, int64_t y) const;
  bool SetBlock(int64_t x, int64_t y, mino::Block block, bool overlay);
  bool Empty(Point p) const;

  // Placement.
  bool canAddAt(const Piece& piece, Point position) const;
  bool CanAdd(const Piece& piece);
  Status add(const Piece& piece, mino::Block block, Point position, bool overlay);
  Status Add(const Piece& piece, mino::Block block, Point position, bool overlay);

  // Overlay.
  void clearOverlay();
  void ClearOverlay();
  void Clear();
  void DrawPiecesL();
  void DrawPieces();

  // Pieces and movement.
  Point SpawnLocation(const Piece* piece) const;
  bool takePiece();
  bool TakePiece();
  bool movePiece(int64_t dx, int64_t dy);
  bool MovePiece(int64_t dx, int64_t dy);
  bool RotatePiece(int n, int direction);
  void LowerPiece();
  void HardDropPiece();
  void Moved();
  void Draw();

  // Lifecycle and copies.
  void Reset();
  // Takes over other's cells, piece, name, garbage totals and speed, unless this matrix is
  // finished and the copy is not. A cell list of the wrong size, or a piece not wholly inside
  // this grid, is ignored (this matrix keeps its own); the rest of the copy is still taken.
  void Replace(const Matrix& other);

  // External forms.
  std::string Render();
  void AppendJSON(std::string& out);
  void AppendJSONL(std::string& out) const;

  // Landing, line clears, combos, garbage.
  void landPiece();
  void finishLandingPiece();
  bool LineFilled(int64_t y) const;
  int64_t clearFilled();
  int64_t ClearFilled();
  int64_t addToCombo(int64_t lines);
  int64_t CalculateBonusGarbage() const;
  void AddPendingGarbage(int64_t lines);
  // From now on calls ReceiveGarbage on the ticks of garbageRise counted from this call
  // (those ticks only while garbage is pending); a second call does nothing. Fails without
  // a timer group.
  Status StartGarbageTimer();
  void ReceiveGarbage();
  bool addGarbage(int64_t n);
  void SetGameOver();

  // The clock behind every time this matrix notes (tests pass a fake one).
  void SetClock(Clock clock);
  TimePoint now() const;
  const Timing& timing() const { return timing_; }
  // Where the lock delay and rising garbage wait for their time. Without one a landing piece
  // locks at once and no garbage rises by itself.
  void SetTimers(std::unique_ptr<TimerGroup> timers);
  // While paused (the matrix's clock stands still) nothing locks or rises by itself.
  void SetPaused(bool paused);

 private:
  // When the landing piece locks: the first check (a whole number of lockCheck periods
  // after landing began) that is lockDelay after the start and after the last reset.
  TimePoint lockDueL() const;
  void armLockL();
  void onLockTimer(uint64_t generation);
  void cancelLockL();
  void armGarbageL();
  void onGarbageTimer(uint64_t generation, int64_t tick);
  void cancelGarbageL();
  void receiveGarbageL();
  // Arms job at when on the matrix's clock; the entry's id (0 when there is no group).
  TimerGroup::Id armL(TimePoint when, TimerGroup::Job job);
  bool pieceInside(const Piece& piece) const;
  // Collects an event (caller holds the lock); flushPosts hands the collected ones on.
  void post(const event::Event& e);
  // Caller holds no matrix lock: queues the collected events in order, without waiting.
  void flushPosts();
  void updateSpeedL();

  Timing timing_;
  Clock clock_;
  std::deque<event::Event> outbox_;                   // guarded by mu
  std::mutex flushMu_;                                // one flush at a time; taken before mu
  // Guarded by mu. A callback acts only when its generation is still the current one, so a
  // cancelled entry that had already started does nothing.
  std::unique_ptr<TimerGroup> timers_;
  bool paused_ = false;
  TimePoint lockStart_{};            // when the active piece began landing
  TimerGroup::Id lockTimer_ = 0;
  uint64_t lockGeneration_ = 0;
  bool garbageOn_ = false;           // StartGarbageTimer was called
  TimePoint garbageOrigin_{};        // the garbage ticks are this plus whole periods
  int64_t garbageTick_ = 0;          // the last tick that ran
  TimerGroup::Id garbageTimer_ = 0;
  uint64_t garbageGeneration_ = 0;
};

std::shared_ptr<Matrix> NewMatrix(int64_t w, int64_t h, int64_t b, EventQueuePtr events, DrawQueuePtr draw,
                                  MatrixType type, const Timing& timing = DefaultTiming());

}  // namespace brikal::mino
