// Reaching placements, the presses for them, and the board features.
#include "bot/search.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace brikal::bot {

namespace {

// Different turns can cover the same squares from different origins, so this compares the board
// position of the lowest corner and the row masks, not x, y and rotation.
bool sameCells(const Placement& a, const Placement& b) {
  const Cells& p = *a.cells;
  const Cells& q = *b.cells;
  return a.x + p.minX == b.x + q.minX && a.y + p.minY == b.y + q.minY && p.rows == q.rows && p.masks == q.masks;
}

// The lowest row reached by falling straight down from (x, y), given the board's top row:
// the fall through the empty rows above it is taken in one step.
int dropRow(const Board& b, int top, const Cells& c, int x, int y) {
  // Puts the piece's lowest cells in the first empty row: with top 3 and minY 1, y becomes 3 and
  // those cells lie in row 4. The min keeps a piece that starts lower from being lifted.
  y = std::min(y, std::max(top + 1 - c.minY, 0));
  while (y > 0 && c.Fits(b, x, y - 1)) --y;
  return y;
}

// The first placement to cover a set of cells stays, so earlier entries of kPaths win; a full list
// takes no more.
void add(Placements& out, const Placement& p) {
  for (int i = 0; i < out.count; ++i) {
    if (sameCells(out.list[static_cast<std::size_t>(i)], p)) return;
  }
  if (out.count < kMaxPlacements) out.list[static_cast<std::size_t>(out.count++)] = p;
}

// Turns along path from the spawn state at (x, y), each turn trying the kicks in order.
bool turn(const Board& b, const Shape& shape, int path, Placement& p) {
  for (int8_t t : kPaths[static_cast<std::size_t>(path)]) {
    if (t < 0) break;
    const Cells& next = shape.Turned(p.rotation, static_cast<Turn>(t));
    bool turned = false;
    // The first kick that fits is taken, and the next turn starts from the shifted position.
    for (const auto& [kx, ky] : kKicks) {
      if (next.Fits(b, p.turnedX + kx, p.turnedY + ky)) {
        p.turnedX += kx, p.turnedY += ky;
        // Adding 3 modulo 4 is one step back: counterclockwise from 0 gives 3.
        p.rotation = (p.rotation + (t == TurnCW ? 1 : 3)) & 3;
        p.cells = &next;
        turned = true;
        break;
      }
    }
    // Leaves p partly turned, so the caller must discard it.
    if (!turned) return false;
  }
  return true;
}

}  // namespace

const char* ActionName(Action a) {
  switch (a) {
    case Action::RotateCCW: return "RotateCCW";
    case Action::RotateCW: return "RotateCW";
    case Action::MoveLeft: return "MoveLeft";
    case Action::MoveRight: return "MoveRight";
    case Action::SoftDrop: return "SoftDrop";
    case Action::HardDrop: return "HardDrop";
  }
  return "?";
}

// Tries each turn path at the starting height, then slides each way until blocked, then drops
// straight down; nothing moves sideways after falling. The placements point into shape, which must
// outlive them.
void Reach(const Board& b, const Shape& shape, int x, int y, Placements& out) {
  out.count = 0;
  // A position from elsewhere far off the board has no placement (and no overflow below).
  if (x < -kMaxRows || x > kMaxRows || y < 0 || y > kMaxRows || !shape.Spawn().Fits(b, x, y)) return;
  const int top = b.Top();
  for (int path = 0; path < static_cast<int>(kPaths.size()); ++path) {
    Placement p;
    p.path = static_cast<uint8_t>(path);
    p.turnedX = x, p.turnedY = y;
    p.cells = &shape.Spawn();
    if (!turn(b, shape, path, p)) continue;
    const Cells& c = *p.cells;
    p.x = p.turnedX;
    p.y = dropRow(b, top, c, p.x, p.turnedY);
    add(out, p);
    for (int dir : {-1, 1}) {
      for (int nx = p.turnedX + dir; c.Fits(b, nx, p.turnedY); nx += dir) {
        // The copy keeps turnedX and turnedY, from which Actions counts the presses.
        Placement q = p;
        q.x = nx;
        q.y = dropRow(b, top, c, nx, p.turnedY);
        add(out, q);
      }
    }
  }
}

// The presses follow the order Reach searched in: turns, sideways moves, then the fall. From
// turnedX 4 to x 1 gives three MoveLeft.
std::vector<Action> Actions(const Placement& p, Drop drop) {
  std::vector<Action> out;
  for (int8_t t : kPaths[p.path]) {
    if (t >= 0) out.push_back(t == TurnCW ? Action::RotateCW : Action::RotateCCW);
  }
  const int dx = p.x - p.turnedX;
  out.insert(out.end(), static_cast<std::size_t>(std::abs(dx)), dx < 0 ? Action::MoveLeft : Action::MoveRight);
  // dropRow never raises a piece, so this difference is not negative and the cast cannot wrap.
  if (drop == Drop::Soft) out.insert(out.end(), static_cast<std::size_t>(p.turnedY - p.y), Action::SoftDrop);
  out.push_back(Action::HardDrop);
  return out;
}

Landing Land(const Board& b, const Placement& p) {
  Landing l{b};
  const Cells& c = *p.cells;
  c.Put(l.after, p.x, p.y);
  int pieceCells = 0;
  // Full rows must be looked at before ClearLines removes them.
  for (int r = 0; r < c.rows; ++r) {
    if (l.after.Row(p.y + c.minY + r) == l.after.Full()) pieceCells += Count(c.masks[static_cast<std::size_t>(r)]);
  }
  l.lines = l.after.ClearLines();
  l.eroded = l.lines * pieceCells;
  l.landingHeight = p.y + c.minY + (c.rows - 1) / 2.0;
  return l;
}

Features Measure(const Board& b) {
  Features f;
  const int w = b.Width();
  std::array<int, kMaxWidth> height{};
  uint16_t covered = 0;
  uint16_t below = b.Full();  // the floor counts as filled
  // The row is shifted up one bit to make room for a wall on each side: at width 10, bits 0 and
  // 11.
  const uint32_t walls = 1u | (1u << (w + 1));
  const uint32_t rowMask = (1u << (w + 1)) - 1;
  const int top = b.Top();  // the rows above it are empty
  // One empty row above the stack is included, since each column's top edge is a transition too;
  // higher up the columns no longer change.
  const int counted = std::min(top + 2, b.Rows());
  for (int y = 0; y < counted; ++y) {
    const uint16_t r = b.Row(y);
    f.columnTransitions += Count(static_cast<uint16_t>(r ^ below));
    below = r;
    const uint32_t ext = (static_cast<uint32_t>(r) << 1) | walls;
    // Each bit of the xor compares two neighbours, and the mask keeps the w + 1 pairs from wall to
    // wall.
    f.rowTransitions += Count((ext ^ (ext >> 1)) & rowMask);
  }
  f.rowTransitions += 2 * (b.Rows() - counted);  // an empty row changes at both walls
  // Going down from the top, covered gathers the columns already seen filled; an empty cell under
  // one is a hole, and a column's first filled cell sets its height.
  for (int y = top; y >= 0; --y) {
    const uint16_t r = b.Row(y);
    f.holes += Count(static_cast<uint16_t>(covered & ~r));
    for (uint16_t fresh = static_cast<uint16_t>(r & ~covered); fresh != 0; fresh &= static_cast<uint16_t>(fresh - 1)) {
      height[static_cast<std::size_t>(std::countr_zero(fresh))] = y + 1;
    }
    covered |= r;
  }
  for (int x = 0; x < w; ++x) {
    const int h = height[static_cast<std::size_t>(x)];
    f.aggregateHeight += h;
    if (x + 1 < w) f.bumpiness += std::abs(h - height[static_cast<std::size_t>(x + 1)]);
    // A side wall counts as a neighbour as tall as the board, so edge columns can be wells.
    const int left = x > 0 ? height[static_cast<std::size_t>(x - 1)] : b.Rows();
    const int right = x + 1 < w ? height[static_cast<std::size_t>(x + 1)] : b.Rows();
    const int depth = std::min(left, right) - h;
    // Deeper wells weigh more than in proportion: depth 3 adds 1 + 2 + 3 = 6.
    if (depth > 0) f.wells += depth * (depth + 1) / 2;
  }
  return f;
}

// Covers only what the board looks like; a feature counts against the board through a negative
// weight.
double Score(const Weights& w, const Features& f) {
  return w.aggregateHeight * f.aggregateHeight + w.holes * f.holes + w.bumpiness * f.bumpiness + w.wells * f.wells +
         w.rowTransitions * f.rowTransitions + w.columnTransitions * f.columnTransitions;
}

// Covers what the landing itself did, which the board left behind no longer shows; the caller
// supplies garbage.
double Score(const Weights& w, const Landing& l, int garbage) {
  return w.lines * l.lines + w.eroded * l.eroded + w.landingHeight * l.landingHeight + w.garbage * garbage;
}

}  // namespace brikal::bot
