// Test helpers: bot boards drawn as text, and the seven shapes by their usual letters.
#pragma once

#include <string>
#include <vector>

#include "bot/board.h"
#include "mino/mino.h"

namespace brikal::bot::testing {

// Rows drawn top first, the last string is row 0; '#' is filled, anything else empty. The
// rest of the 10 x (20 + 4) field is empty.
inline Board Text(const std::vector<std::string>& rows) {
  Board b;
  const int n = static_cast<int>(rows.size());
  for (int r = 0; r < n; ++r) {
    for (int x = 0; x < static_cast<int>(rows[static_cast<std::size_t>(r)].size()); ++x) {
      if (rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(x)] == '#') b.Set(x, n - 1 - r);
    }
  }
  return b;
}

// The board's rows from the highest nonempty one down to row 0, as Text reads them.
inline std::vector<std::string> Picture(const Board& b) {
  int top = -1;
  for (int y = 0; y < b.Rows(); ++y) {
    if (b.Row(y) != 0) top = y;
  }
  std::vector<std::string> out;
  for (int y = top; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < b.Width(); ++x) row += b.Filled(x, y) ? '#' : '.';
    out.push_back(row);
  }
  return out;
}

// A rank-4 shape by letter: T, S, J, O, Z, L or I (the game's generation order).
inline mino::Mino Shape(char letter) {
  const std::string order = "TSJOZLI";
  return mino::Generate(4).value()[order.find(letter)];
}

}  // namespace brikal::bot::testing
