// The bot's bit-row board: construction, cells, line clears.
#include "bot/board.h"

#include <algorithm>

namespace brikal::bot {

// Keeps a playfield as one bit mask per row, so that filling cells and clearing lines are plain
// word operations. The constructor clamps the sizes, FromCells fills a board through Set, and Set
// goes through Or, which drops rows and columns outside the board. Width 10 gives full_ 0x3FF, the
// value ClearLines compares rows with.
Board::Board(int width, int height, int buffer)
    : width_(std::clamp(width, 1, kMaxWidth)),
      height_(std::clamp(height, 0, kMaxRows)),
      rows_(std::clamp(height_ + std::max(buffer, 0), 1, kMaxRows)),
      full_(static_cast<uint16_t>((1u << width_) - 1)) {}

Board Board::FromCells(std::span<const mino::Block> cells, int width, int height, int buffer) {
  Board b(width, height, buffer);
  const std::size_t w = static_cast<std::size_t>(b.width_);
  for (int y = 0; y < b.rows_; ++y) {
    for (int x = 0; x < b.width_; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
      if (i < cells.size() && cells[i] != mino::BlockNone) b.Set(x, y);
    }
  }
  return b;
}

void Board::Set(int x, int y) {
  if (x >= 0 && x < width_) Or(y, static_cast<uint16_t>(1u << x));
}

void Board::Or(int y, uint16_t mask) {
  if (y >= 0 && y < rows_) rows_bits_[static_cast<std::size_t>(y)] |= static_cast<uint16_t>(mask & full_);
}

int Board::ClearLines() {
  const int top = rows_ - 2;  // the top row is never tested nor moved
  int kept = 0;
  int count = 0;
  for (int y = 0; y <= top; ++y) {
    const uint16_t r = rows_bits_[static_cast<std::size_t>(y)];
    if (r == full_) {
      ++count;
    } else {
      // Compacts in place: kept never passes y, so no unread row is overwritten. With rows 0 and 2
      // full, row 1 lands in 0 and row 3 in 1.
      rows_bits_[static_cast<std::size_t>(kept++)] = r;
    }
  }
  for (int y = kept; y <= top; ++y) rows_bits_[static_cast<std::size_t>(y)] = 0;
  return count;
}

}  // namespace brikal::bot
