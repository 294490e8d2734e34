// Pieces: colours and pivots by shape, rotation about fixed pivots, lock-delay resets.
#include "mino/piece.h"

#include <map>
#include <sstream>

namespace brikal::mino {

namespace {

using Pivots = std::array<Point, 4>;

// What a shape's canonical text selects: two colours and a pivot for each rotation state and
// direction. NewPiece copies these into the piece, and Rotate later indexes the pivots by the
// state being left, not the one being entered.
struct Shape {
  Block solid;
  Block ghost;
  Pivots cw;
  Pivots ccw;
};

// Unused entries (clockwise out of 3, counter-clockwise out of 1) stay (0, 0).
const Pivots kPivotsICW{{{1, -2}, {-1, 0}, {1, -1}, {0, 0}}};
const Pivots kPivotsICCW{{{2, 1}, {0, 0}, {2, 2}, {1, 3}}};
// About (1,0) a clockwise turn sends (0,0) to (0,1) and (1,1) to (1,0), so the square's cells
// trade places and it does not move.
const Pivots kPivotsOCW{{{1, 0}, {1, 0}, {1, 0}, {0, 0}}};
const Pivots kPivotsOCCW{{{0, 1}, {0, 0}, {0, 1}, {0, 1}}};
const Pivots kPivots3CW{{{1, -1}, {0, 0}, {1, 0}, {0, 0}}};
const Pivots kPivots3CCW{{{1, 1}, {0, 0}, {1, 2}, {1, 2}}};

// The keys must equal what Canonical().String() produces; a shape whose text differs falls back to
// NewPiece's defaults.
const std::map<std::string, Shape>& shapes() {
  static const std::map<std::string, Shape> table{
      {"(0,0),(1,0),(0,1),(1,1)", {BlockSolidYellow, BlockGhostYellow, kPivotsOCW, kPivotsOCCW}},
      {"(0,0),(1,0),(1,1),(2,1)", {BlockSolidGreen, BlockGhostGreen, kPivots3CW, kPivots3CCW}},
      {"(0,0),(1,0),(2,0),(0,1)", {BlockSolidBlue, BlockGhostBlue, kPivots3CW, kPivots3CCW}},
      {"(0,0),(1,0),(2,0),(1,1)", {BlockSolidMagenta, BlockGhostMagenta, kPivots3CW, kPivots3CCW}},
      {"(0,0),(1,0),(2,0),(2,1)", {BlockSolidOrange, BlockGhostOrange, kPivots3CW, kPivots3CCW}},
      {"(0,0),(1,0),(2,0),(3,0)", {BlockSolidCyan, BlockGhostCyan, kPivotsICW, kPivotsICCW}},
      {"(1,0),(2,0),(0,1),(1,1)", {BlockSolidRed, BlockGhostRed, kPivots3CW, kPivots3CCW}},
  };
  return table;
}

// x mod 4 in 0..3 for any x, so a rotation state read from a peer never indexes out of range.
int64_t mod4(int64_t x) { return ((x % 4) + 4) % 4; }

}  // namespace

// The canonical form serves only for the lookup: Cells and original keep the orientation and cell
// order passed in. An unlisted shape becomes yellow and its pivots stay (0, 0).
std::shared_ptr<Piece> NewPiece(const Mino& mino, Point position) {
  auto p = std::make_shared<Piece>();
  p->Position = position;
  p->Cells = mino;
  p->original = mino;
  const auto& table = shapes();
  const auto it = table.find(mino.Canonical().String());
  if (it != table.end()) {
    p->Solid = it->second.solid;
    p->Ghost = it->second.ghost;
    p->pivotsCW = it->second.cw;
    p->pivotsCCW = it->second.ccw;
  } else {
    p->Solid = BlockSolidYellow;
    p->Ghost = BlockGhostYellow;
  }
  return p;
}

Mino Piece::Rotate(int n, int direction) const {
  if (n <= 0) return Cells;
  const bool cw = direction == RotationCW;
  Mino c = Cells.Origin();
  const int64_t state = mod4(Rotation);
  for (int i = 0; i < n; ++i) {
    // This is the state being left. From state 1, two counter-clockwise turns see 1, which
    // restores original, then 0, which turns about pivotsCCW[0].
    const int64_t s = mod4(cw ? state + i : state - i);
    if ((cw && s == 3) || (!cw && s == 1)) {
      c = original;  // a turn back into state 0 restores the spawn cells and their order
      continue;
    }
    const Point pv = cw ? pivotsCW[s] : pivotsCCW[s];
    for (Point& q : c) {
      // A T leaving state 0 clockwise has pivot (1,-1): (0,0) goes to (1,1), while the middle cell
      // (1,0) stays put.
      q = cw ? Point{q.Y - pv.Y, pv.X - q.X} : Point{pv.Y - q.Y, q.X - pv.X};
    }
  }
  return c;
}

void Piece::ApplyRotation(int n, int direction) {
  // Reducing Rotation first keeps the sum from overflowing. State 0 turned once counter-clockwise
  // gives -1, hence 3. Cells is untouched, so the caller must store Rotate's result itself.
  Rotation = mod4(direction == RotationCW ? mod4(Rotation) + n : mod4(Rotation) - n);
}

void Piece::ApplyReset(TimePoint now) {
  // Once the limit is reached lastReset stops moving too, so further calls no longer renew the
  // time.
  if (!landing || resets >= kMaxResets) return;
  ++resets;
  lastReset = now;
}

void Piece::SetLocation(int64_t x, int64_t y) {
  Position = {x, y};
}

// Leaves out the pivots and lastReset; landing and landed print as 0 or 1.
std::string Piece::String() const {
  std::ostringstream s;
  s << "Piece{Position:" << Position.String() << " Cells:" << Cells.String() << " Ghost:" << Ghost
    << " Solid:" << Solid << " Rotation:" << Rotation << " original:" << original.String()
    << " resets:" << resets << " landing:" << landing << " landed:" << landed << "}";
  return s.str();
}

}  // namespace brikal::mino
