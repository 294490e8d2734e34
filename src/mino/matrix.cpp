// Matrix: spawning, movement, rotation, reset and replacement.
#include "mino/matrix.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/saturate.h"
#include "mino/rules.h"

namespace brikal::mino {

namespace {

// The offsets a rotation tries, in order, when the turned piece does not fit where it is.
constexpr Point kKicks[] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {-1, -1}, {1, -1}, {-2, 0}, {2, 0}};

}  // namespace

// Calling an empty std::function throws, so the clock is set here to let now() work on a wire copy
// too. timing_ stays null, so timing() may only be called on a matrix built with sizes.
Matrix::Matrix() : clock_([] { return std::chrono::steady_clock::now(); }) {}

Matrix::Matrix(int64_t w, int64_t h, int64_t b, EventQueuePtr events, event::ChangeSignalPtr changeSignal,
               MatrixType type, const Timing& timing)
    : W(std::max<int64_t>(w, 0)),
      H(std::max<int64_t>(h, 0)),
      B(std::max<int64_t>(b, 0)),
      Type(type),
      Event(std::move(events)),
      Move(std::make_shared<MoveQueue>(kMoveQueueCapacity)),
      changes(std::move(changeSignal)),
      timing_(SharedTiming(timing)),
      clock_([] { return std::chrono::steady_clock::now(); }) {
  M.assign(static_cast<std::size_t>(W * (H + B)), BlockNone);
}

void Matrix::KeepStateOnly() {
  MutexLock lock(mu_);
  Move.reset();
}

std::shared_ptr<Matrix> NewMatrix(int64_t w, int64_t h, int64_t b, EventQueuePtr events, event::ChangeSignalPtr changes,
                                  MatrixType type, const Timing& timing) {
  return std::make_shared<Matrix>(w, h, b, std::move(events), std::move(changes), type, timing);
}

void Matrix::SetClock(Clock clock) {
  MutexLock lock(mu_);
  clock_ = std::move(clock);
}

TimePoint Matrix::now() const { return clock_(); }

bool Matrix::AttachBag(std::shared_ptr<mino::Bag> bag) {
  MutexLock lock(mu_);
  Bag = std::move(bag);
  ++Version;
  return true;
}

// ---- pieces and movement ----

bool Matrix::takePiece() {
  if (Type != MatrixStandard) return true;
  if (GameOver || !Bag) return false;
  auto piece = NewPiece(Bag->Take(), {0, 0});
  const Point at = SpawnLocation(*this, piece.get());
  if (at.X < 0 || at.Y < 0) return false;
  piece->SetLocation(at.X, at.Y);
  cancelLockL();
  P = std::move(piece);
  ++Version;
  return true;
}

bool Matrix::TakePiece() {
  MutexLock lock(mu_);
  return takePiece();
}

bool Matrix::movePiece(int64_t dx, int64_t dy) {
  if (GameOver || (dx == 0 && dy == 0) || !P) return false;
  const Point to = Offset(P->Position, {dx, dy});
  if (!CanAddAt(*this, *P, to)) return false;
  P->ApplyReset(now());
  P->SetLocation(to.X, to.Y);
  ++Version;
  if (!CanAddAt(*this, *P, {to.X, SatSub(to.Y, 1)})) landPiece();
  if (dy < 0) moved();
  AnnounceChange();
  return true;
}

bool Matrix::MovePiece(int64_t dx, int64_t dy) {
  bool moved = false;
  {
    MutexLock lock(mu_);
    moved = movePiece(dx, dy);
  }
  // flushPosts takes flushMu_ and then mu_, so it has to run after the scope above has let mu_ go.
  flushPosts();
  return moved;
}

bool Matrix::RotatePiece(int n, int direction) {
  MutexLock lock(mu_);
  if (GameOver || n == 0 || !P) return false;
  Mino kept = P->Cells;
  Mino turned = P->Rotate(n, direction);
  P->Cells = std::move(turned);
  for (const Point& kick : kKicks) {
    const Point at = Offset(P->Position, kick);
    if (!CanAddAt(*this, *P, at)) continue;
    P->ApplyReset(now());
    if (kick.X != 0 || kick.Y != 0) P->SetLocation(at.X, at.Y);
    P->ApplyRotation(n, direction);
    ++Version;
    AnnounceChange();
    return true;
  }
  P->Cells = std::move(kept);
  return false;
}

void Matrix::LowerPiece() {
  {
    MutexLock lock(mu_);
    if (!GameOver && P) {
      if (CanAddAt(*this, *P, {P->Position.X, SatSub(P->Position.Y, 1)})) {
        movePiece(0, -1);
      } else {
        landPiece();
      }
    }
  }
  flushPosts();  // also retries what found the event queue full
}

void Matrix::HardDropPiece() {
  {
    MutexLock lock(mu_);
    finishLandingPiece();
  }
  flushPosts();
}

void Matrix::moved() {
  if (Move) Move->TrySend(0);
}

void Matrix::AnnounceChange() {
  if (changes) changes->Post(event::Change::Playfield);
}

void Matrix::post(const event::Event& e) {
  // Without an event queue nothing is collected, so the outbox cannot grow in a matrix that has
  // nowhere to send.
  if (Event) outbox_.push_back(e);
}

void Matrix::flushPosts() {
  // The event task takes matrix locks, so nothing waits for its queue under this one; and a
  // key on the UI task must not wait for it either. A full queue keeps the rest here, in
  // order, for the next flush (gravity's next step at the latest).
  MutexLock flush(flushMu_);
  std::vector<event::Event> out;
  {
    MutexLock lock(mu_);
    if (outbox_.empty()) return;
    out.swap(outbox_);
  }
  std::size_t sent = 0;
  while (sent < out.size() && Event && Event->TrySend(out[sent])) ++sent;
  // Leftovers are dropped once the queue is closed, as no later flush could deliver them.
  if (sent == out.size() || !Event || Event->Closed()) return;
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sent));
  MutexLock lock(mu_);
  // Events collected while mu_ was free are newer, so they go behind the unsent ones. If 2 and 3
  // were left over and 4 came in meanwhile, the outbox becomes 2, 3, 4.
  out.insert(out.end(), std::make_move_iterator(outbox_.begin()), std::make_move_iterator(outbox_.end()));
  outbox_.swap(out);
}

// ---- lifecycle and copies ----

void Matrix::Reset() {
  {
    MutexLock lock(mu_);
    GameOver = false;
    cancelLockL();
    cancelGarbageL();
    P.reset();
    lands.clear();
    Speed = 0;
    LinesCleared = 0;
    PendingGarbage = 0;
    PendingGarbageTime = TimePoint{};
    ++Version;
  }
  mino::Clear(*this);
}

bool Matrix::pieceInside(const Piece& piece) const {
  // A real piece has cells and stands inside the grid; anything else from the wire would make
  // drawing walk rows that do not exist.
  const Point pos = piece.Position;
  // More cells than the grid holds can only be a forgery that would bloat every relayed line.
  if (piece.Cells.size() > M.size()) return false;
  // The position is tested apart from the cells because DrawPiecesL starts its walk from it, even
  // when the cells reach back into the grid.
  if (piece.Cells.empty() || pos.X < 0 || pos.X >= W || pos.Y < 0 || pos.Y >= H + B) return false;
  return std::all_of(piece.Cells.begin(), piece.Cells.end(), [&](const Point& c) {
    const Point at = Offset(piece.Position, c);
    return at.X >= 0 && at.X < W && at.Y >= 0 && at.Y < H + B;
  });
}

void Matrix::Replace(const Matrix& other) {
  MutexLock lock(mu_);
  MutexLock theirs(other.mu_);  // a copy from the wire: nothing else holds its lock
  replaceL(mino::Update(other));
}

void Matrix::Replace(const MatrixUpdate& other) {
  MutexLock lock(mu_);
  replaceL(other);
}

void Matrix::replaceL(const MatrixUpdate& other) {
  if (GameOver && !other.GameOver) return;
  if (other.MatrixM) {
    if (other.MatrixM->size() == M.size()) M.Assign(*other.MatrixM);
  } else if (other.M.size() == M.size()) {
    M.Assign(other.M);
  }
  if (!other.P) {
    cancelLockL();
    P.reset();
  } else if (pieceInside(*other.P)) {
    cancelLockL();
    // A piece nobody else holds (copies are taken under this lock) takes the new one in its
    // place, cells' storage included: a server's playfields replace theirs with every line a
    // player sends.
    const bool reuse = P && P.use_count() == 1 && P.get() != other.P;
    Piece p;
    if (reuse) p.Cells.swap(P->Cells);
    p.Cells.assign(other.P->Cells.begin(), other.P->Cells.end());
    p.Position = other.P->Position;
    p.Ghost = other.P->Ghost;
    p.Solid = other.P->Solid;
    p.Rotation = other.P->Rotation;
    if (reuse) {
      *P = std::move(p);
    } else {
      P = std::make_shared<Piece>(std::move(p));
    }
  }
  PlayerName = other.PlayerName;
  LinesCleared = other.LinesCleared;
  GarbageSent = other.GarbageSent;
  GarbageReceived = other.GarbageReceived;
  Speed = other.Speed;
  ++Version;
}

}  // namespace brikal::mino
