// Shapes from the game's piece code, and placing their cells on the bot's board.
#include "bot/shape.h"

#include <algorithm>
#include <limits>

#include "mino/piece.h"

namespace brikal::bot {

namespace {

// Finds the cells' bounding box first, then stores every cell relative to its lower left corner,
// one mask per row. Cells (-1,0), (0,0), (1,0) and (0,1) give minX -1, minY 0, width 3, rows 2 and
// the masks 0b111 and 0b010.
std::optional<Cells> cellsOf(const mino::Mino& m, int boardWidth) {
  if (m.empty()) return std::nullopt;
  int64_t lx = std::numeric_limits<int64_t>::max(), ly = lx;
  int64_t hx = std::numeric_limits<int64_t>::min(), hy = hx;
  for (const mino::Point& p : m) {
    lx = std::min(lx, p.X), hx = std::max(hx, p.X);
    ly = std::min(ly, p.Y), hy = std::max(hy, p.Y);
  }
  // Turned cells stay within a few rows of the origin; anything far off cannot be placed.
  if (lx < -kMaxRows || ly < -kMaxRows || hx > kMaxRows || hy > kMaxRows) return std::nullopt;
  // Keeps the row index below within the entries of masks, and every bit below boardWidth.
  if (hx - lx + 1 > boardWidth || hy - ly + 1 > kMaxShapeRows) return std::nullopt;
  Cells c;
  c.minX = static_cast<int>(lx);
  c.minY = static_cast<int>(ly);
  c.width = static_cast<int>(hx - lx + 1);
  c.rows = static_cast<int>(hy - ly + 1);
  c.count = static_cast<int>(m.size());
  for (const mino::Point& p : m) {
    c.masks[static_cast<std::size_t>(p.Y - ly)] |= static_cast<uint16_t>(1u << (p.X - lx));
  }
  return c;
}

}  // namespace

bool Cells::Fits(const Board& b, int x, int y) const {
  const int x0 = x + minX;
  const int y0 = y + minY;
  // Must come before the loop: a negative x0 cannot be a shift count. y is tested by itself
  // because a positive minY could put the cells on the board from a negative y.
  if (y < 0 || x0 < 0 || x0 + width > b.Width() || y0 < 0 || y0 + rows > b.Rows()) return false;
  for (int r = 0; r < rows; ++r) {
    // With x 3 and minX -1, the mask 0b111 moves up by 2 and tests columns 2 to 4.
    if ((b.Row(y0 + r) & (masks[static_cast<std::size_t>(r)] << x0)) != 0) return false;
  }
  return true;
}

void Cells::Put(Board& b, int x, int y) const {
  for (int r = 0; r < rows; ++r) {
    b.Or(y + minY + r, static_cast<uint16_t>(masks[static_cast<std::size_t>(r)] << (x + minX)));
  }
}

std::optional<Shape> Shape::Make(const mino::Mino& mino, int boardWidth) {
  const auto spawn = cellsOf(mino, boardWidth);
  if (!spawn) return std::nullopt;
  Shape s;
  s.spawn_ = *spawn;
  s.spawnWidth_ = static_cast<int>(mino.Size().first);
  // Walk the four states clockwise, asking the piece for both turns out of each.
  auto piece = mino::NewPiece(mino, {});
  for (int state = 0; state < 4; ++state) {
    piece->Rotation = state;
    for (Turn t : {TurnCW, TurnCCW}) {
      // The Turn value goes to the piece as its direction, so its numbers must agree with the
      // game's.
      const auto turned = cellsOf(piece->Rotate(1, t), boardWidth);
      // One turned state that cannot be stored rejects the whole shape, so Turned has real cells
      // for every state.
      if (!turned) return std::nullopt;
      s.turned_[static_cast<std::size_t>(state)][t] = *turned;
    }
    // Cells and Rotation advance together: the clockwise result is what the next state's turns
    // start from.
    piece->Cells = piece->Rotate(1, mino::RotationCW);
  }
  return s;
}

std::optional<std::array<int, 2>> Shape::SpawnAt(const Board& b) const {
  const int x = b.Width() / 2 - spawnWidth_ / 2;
  // With 20 rows and 4 buffer rows this tries y 20, 21 and 22.
  for (int y = b.Height(); y <= b.Rows() - 2; ++y) {
    if (spawn_.Fits(b, x, y)) return std::array<int, 2>{x, y};
  }
  return std::nullopt;
}

}  // namespace brikal::bot
