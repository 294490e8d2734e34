// The cells a matrix is drawn with: its settled cells, and on a playfield in play the ghost
// and the active piece over them. The model keeps no drawing; this is the client's copy.
#pragma once

#include <cstdint>

#include "mino/cells.h"
#include "mino/matrix.h"

namespace brikal::client {

class DrawnCells {
 public:
  // Copies m's cells and draws its pieces over them (caller holds m's lock).
  void From(const mino::Matrix& m) BRIKAL_REQUIRES(m.Capability());
  // The cell at (x, y); outside the grid reads as BlockGarbage, as the matrix's own cells do.
  mino::Block At(int64_t x, int64_t y) const;

 private:
  void put(const mino::Piece& piece, mino::Point at, mino::Block block);

  mino::Cells cells_;
  int64_t w_ = 0, rows_ = 0;
};

}  // namespace brikal::client
