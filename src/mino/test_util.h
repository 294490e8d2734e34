// Test helpers: boards drawn as text.
#pragma once

#include <string>
#include <vector>

#include "base/utf8.h"
#include "mino/matrix.h"
#include "mino/rules.h"

namespace brikal::mino::testing {

// The visible rows as text, top first: the rune of each cell's block.
inline std::string Text(Matrix& m) {
  MatrixLock lock(m);
  std::string s;
  for (int64_t y = m.H - 1; y >= 0; --y) {
    for (int64_t x = 0; x < m.W; ++x) utf8::Append(s, Rune(BlockAt(m, x, y)));
    if (y > 0) s += '\n';
  }
  return s;
}

// Render with ASCII: '#' garbage or solid, '+' ghost, '.' empty, '?' other.
inline std::string Board(Matrix& m) {
  const std::string r = Text(m);
  std::string out;
  for (std::size_t i = 0; i < r.size();) {
    if (r.compare(i, 3, "\u2588") == 0) {
      out += '#', i += 3;
    } else if (r.compare(i, 3, "\u2593") == 0) {
      out += '+', i += 3;
    } else {
      out += r[i] == ' ' ? '.' : r[i], ++i;
    }
  }
  return out;
}

// Fills M from rows drawn top first; the last string is row 0. '#' is garbage, '.' empty,
// a digit d is block d, and 'a'..'f' are blocks 10..15.
inline void Fill(Matrix& m, const std::vector<std::string>& rows) {
  const auto n = static_cast<int64_t>(rows.size());
  for (int64_t r = 0; r < n; ++r) {
    const int64_t y = n - 1 - r;
    for (int64_t x = 0; x < static_cast<int64_t>(rows[r].size()); ++x) {
      const char c = rows[r][x];
      Block b = BlockNone;
      if (c == '#') b = BlockGarbage;
      if (c >= '1' && c <= '9') b = static_cast<Block>(c - '0');
      if (c >= 'a' && c <= 'f') b = static_cast<Block>(10 + c - 'a');
      m.M[I(x, y, m.W)] = b;
    }
  }
}

}  // namespace brikal::mino::testing
