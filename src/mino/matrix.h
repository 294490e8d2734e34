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
// Tasks: each landing runs a lock-delay task; StartGarbageTask runs the incoming-garbage
// task. The matrix owns both and stops them when it is reset (lock delay) or destroyed
// (both); destruction waits at most for a task's current step, never a whole period.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/result.h"
#include "base/task.h"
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

// What Replace takes over from a peer's copy of a playfield, as views of the copy's fields.
struct MatrixUpdate {
  std::span<const mino::Block> M;  // taken only when it has as many cells as the matrix
  const Piece* P = nullptr;        // null: no piece
  std::string_view PlayerName;
  int64_t GarbageSent = 0;
  int64_t GarbageReceived = 0;
  int64_t Speed = 0;
  bool GameOver = false;
};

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
  std::vector<mino::Block> O;  // overlay: ghost and active piece as last drawn; empty once dropped
  std::shared_ptr<mino::Bag> Bag;
  std::shared_ptr<Piece> P;    // "P": the active piece, may be null
  std::string PlayerName;      // "pn"
  MatrixType Type = MatrixStandard;  // "ty"
  EventQueuePtr Event;         // owned by the game; the matrix only posts
  std::shared_ptr<MoveQueue> Move;  // capacity 10, made by the constructor (null in a wire copy, or kept state only)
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
  bool Paused = false;         // time stands still (a paused practice game): no garbage rises
  std::vector<TimePoint> lands;  // recent landing times, oldest first
  // Bumped by every change made through this record's operations, so encoders can reuse the
  // bytes of an unchanged matrix. Code that writes fields directly bumps it too.
  uint64_t Version = 0;
  // Bumped with Version by every change of M alone, so that an encoder can keep the cells'
  // text while only the piece or the counters move. Code that writes M directly bumps it too.
  uint64_t CellsVersion = 0;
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
  // Lets go of the overlay's cells and the movement queue, for a matrix that is neither drawn
  // nor played where it is kept (the server's copy of a player's playfield). Drawing makes
  // the overlay again; movement notices are then not sent.
  void KeepStateOnly();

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
  void Replace(const MatrixUpdate& other);
  // This matrix's fields as Replace takes them from a copy; valid while they are unchanged.
  MatrixUpdate Update() const { return {M, P.get(), PlayerName, GarbageSent, GarbageReceived, Speed, GameOver}; }

  // External forms.
  std::string Render();
  void AppendJSON(std::string& out);
  void AppendJSONL(std::string& out) const;
  // Caller holds the lock. Makes text this matrix's form as AppendJSONL writes it, where text
  // is empty or what an earlier call on this same matrix left with mark: the cells' part
  // is kept while the cells are unchanged, and only the piece and the values after it are
  // written again.
  struct JSONMark {
    uint64_t cells = 0;     // CellsVersion when the cells' part was written
    std::size_t end = 0;    // its length in text; 0: nothing kept
  };
  void UpdateJSONL(std::string& text, JSONMark& mark) const;

  // Landing, line clears, combos, garbage.
  void landPiece();
  void finishLandingPiece();
  bool LineFilled(int64_t y) const;
  int64_t clearFilled();
  int64_t ClearFilled();
  int64_t addToCombo(int64_t lines);
  int64_t CalculateBonusGarbage() const;
  void AddPendingGarbage(int64_t lines);
  // Calls ReceiveGarbage every garbageRise until stop is requested.
  void HandleReceiveGarbage(const StopToken& stop);
  // Runs HandleReceiveGarbage on a task owned by this matrix; a second call does nothing.
  Status StartGarbageTask();
  void ReceiveGarbage();
  bool addGarbage(int64_t n);
  void SetGameOver();

  // The clock behind every time this matrix notes (tests pass a fake one).
  void SetClock(Clock clock);
  TimePoint now() const;
  const Timing& timing() const { return timing_; }

 private:
  // A running lock-delay task and whether its body has returned (so joining it is immediate).
  struct LockTask {
    Task task;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  void lockDelay(const std::shared_ptr<Piece>& piece, TimePoint start, const StopToken& stop);
  void reapLockTasksL();
  bool pieceInside(const Piece& piece) const;
  // The two parts of the JSON form: the cells (up to the comma before "P"), the rest.
  void appendCellsJSONL(std::string& out) const;
  void appendRestJSONL(std::string& out) const;
  // The overlay's cells, made again on first use after KeepStateOnly.
  std::vector<mino::Block>& overlayCells();
  // Collects an event (caller holds the lock); flushPosts hands the collected ones on.
  void post(const event::Event& e);
  // Caller holds no matrix lock: queues the collected events in order, without waiting.
  void flushPosts();
  void updateSpeedL();

  Timing timing_;
  Clock clock_;
  std::vector<std::unique_ptr<LockTask>> lockTasks_;  // guarded by mu
  std::vector<event::Event> outbox_;                  // guarded by mu; no room taken while empty
  std::mutex flushMu_;                                // one flush at a time; taken before mu
  std::mutex garbageMu_;                              // guards garbageTask_
  Task garbageTask_;
};

std::shared_ptr<Matrix> NewMatrix(int64_t w, int64_t h, int64_t b, EventQueuePtr events, DrawQueuePtr draw,
                                  MatrixType type, const Timing& timing = DefaultTiming());

}  // namespace brikal::mino
