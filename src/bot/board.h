// Board: the bot's own picture of a playfield, one bit row per 16-bit word (bit x is column
// x, row 0 the bottom row), for searching thousands of placements a piece. Every nonempty
// block counts as filled. Line clears follow the game's: rows 0 up to the second-to-top row
// are tested, the rows above a full one move down, and the second-to-top row comes out empty.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "mino/block.h"

namespace brikal::bot {

inline constexpr int kMaxWidth = 16;
inline constexpr int kMaxRows = 32;

// The set bits of v, inline (without a popcount instruction the builtin is a call).
inline int Count(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0fu;
  return static_cast<int>((x * 0x01010101u) >> 24);
}

class Board {
 public:
  // An empty field of width columns and height + buffer rows (clamped to the limits above).
  Board(int width = 10, int height = 20, int buffer = 4);
  // From a playfield's cell list, row 0 first, width cells a row; missing cells are empty.
  static Board FromCells(std::span<const mino::Block> cells, int width, int height, int buffer);

  int Width() const { return width_; }
  int Height() const { return height_; }  // visible rows
  int Rows() const { return rows_; }      // visible and buffer rows
  uint16_t Full() const { return full_; }  // the mask of a filled row
  // Row y's bits; 0 outside the board.
  uint16_t Row(int y) const { return y >= 0 && y < rows_ ? rows_bits_[static_cast<std::size_t>(y)] : 0; }
  // The highest row with a filled cell; -1 on an empty board.
  int Top() const {
    int y = rows_ - 1;
    while (y >= 0 && rows_bits_[static_cast<std::size_t>(y)] == 0) --y;
    return y;
  }
  bool Filled(int x, int y) const { return x >= 0 && x < width_ && ((Row(y) >> x) & 1) != 0; }
  void Set(int x, int y);
  // Ors mask into row y (bits beyond the width are dropped).
  void Or(int y, uint16_t mask);
  // Clears the full rows as the game does; the number cleared.
  int ClearLines();

  friend bool operator==(const Board&, const Board&) = default;

 private:
  int width_;
  int height_;
  int rows_;
  uint16_t full_;
  std::array<uint16_t, kMaxRows> rows_bits_{};
};

}  // namespace brikal::bot
