// DrawnCells: the ghost below, the active piece over it, both over the settled cells.
#include "client/drawn_cells.h"

#include "mino/rules.h"

namespace brikal::client {

void DrawnCells::From(const mino::Matrix& m) {
  w_ = m.W;
  rows_ = m.H + m.B;
  cells_.Assign(m.M);
  if (m.Type != mino::MatrixStandard || m.GameOver || !m.P) return;
  const mino::Piece& p = *m.P;
  put(p, mino::GhostPosition(m, p), p.Ghost);
  put(p, p.Position, p.Solid);
}

void DrawnCells::put(const mino::Piece& piece, mino::Point at, mino::Block block) {
  if (block == mino::BlockNone) return;  // an empty look leaves the cells below showing
  for (const mino::Point& c : piece.Cells) {
    const mino::Point cell = mino::Offset(at, c);
    // A copy from a peer is checked to stand inside the grid; skipping what does not keeps a
    // forged one from writing past the cells all the same.
    if (cell.X < 0 || cell.X >= w_ || cell.Y < 0 || cell.Y >= rows_) continue;
    cells_.Set(static_cast<std::size_t>(mino::I(cell.X, cell.Y, w_)), block);
  }
}

mino::Block DrawnCells::At(int64_t x, int64_t y) const {
  if (x < 0 || x >= w_ || y < 0 || y >= rows_) return mino::BlockGarbage;
  const auto i = static_cast<std::size_t>(mino::I(x, y, w_));
  return i < cells_.size() ? cells_[i] : mino::BlockGarbage;
}

}  // namespace brikal::client
