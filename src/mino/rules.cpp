// The cell-level rules of a playfield: cell access, placement, row clears, garbage, combos.
#include "mino/rules.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/saturate.h"

namespace brikal::mino {

namespace {

constexpr int64_t kBonusCap = 7;  // fibonacci(7) = 13 lines at most

// Cells are indexed without a size check here, so the caller must first make sure the grid holds W
// * (H + B) cells. A row of zero width would otherwise count as filled, because the loop would
// find no gap in it.
bool lineFilled(const Matrix& m, int64_t y) BRIKAL_REQUIRES(m.Capability()) {
  if (m.W <= 0 || y < 0 || y >= m.H + m.B) return false;
  for (int64_t x = 0; x < m.W; ++x) {
    if (m.M[static_cast<std::size_t>(I(x, y, m.W))] == BlockNone) return false;
  }
  return true;
}

// Combos 0 and 1 send nothing, 2 and 3 send one line, and from 4 on the count less 3 picks the
// Fibonacci term. A combo of 10 reaches the cap, since 10 - 3 = 7, and longer ones send no more.
int64_t bonusGarbage(const Matrix& m) BRIKAL_REQUIRES(m.Capability()) {
  if (m.Combo <= 1) return 0;
  if (m.Combo <= 3) return 1;
  return fibonacci(std::min(m.Combo - 3, kBonusCap));
}

}  // namespace

// ---- cell access ----

Block BlockAt(const Matrix& m, int64_t x, int64_t y) {
  if (x < 0 || x >= m.W || y < 0 || y >= m.H + m.B) return BlockGarbage;
  const auto i = static_cast<std::size_t>(I(x, y, m.W));
  return i < m.M.size() ? m.M[i] : BlockGarbage;
}

bool SetBlock(Matrix& m, int64_t x, int64_t y, Block block) {
  if (x < 0 || x >= m.W || y < 0 || y >= m.H + m.B) return false;
  const auto i = static_cast<std::size_t>(I(x, y, m.W));
  if (i >= m.M.size() || m.M[i] != BlockNone) return false;
  m.M.Set(i, block);
  return true;
}

bool Empty(const Matrix& m, Point p) {
  if (p.X < 0 || p.X >= m.W || p.Y < 0 || p.Y >= m.H + m.B) return false;
  const auto i = static_cast<std::size_t>(I(p.X, p.Y, m.W));
  return i < m.M.size() && m.M[i] == BlockNone;
}

// ---- placement ----

bool CanAddAt(const Matrix& m, const Piece& piece, Point position) {
  // A negative origin is refused even if every cell of the piece would land inside the grid.
  if (m.GameOver || position.Y < 0) return false;
  return std::all_of(piece.Cells.begin(), piece.Cells.end(), [&](const Point& c) {
    m.AssertHeld();
    return Empty(m, Offset(position, c));
  });
}

// Cells are written one by one with no rollback. At (8,0) on a field 10 wide, point (1,0) fills
// column 9 before point (2,0) fails at column 10. A finished matrix reports success and writes
// nothing.
Status AddL(Matrix& m, const Piece& piece, Block block, Point position) {
  if (m.GameOver) return {};
  Cells& cells = m.M;
  for (const Point& c : piece.Cells) {
    const Point at = Offset(position, c);
    const bool inside = at.X >= 0 && at.X < m.W && at.Y >= 0 && at.Y < m.H + m.B &&
                        static_cast<std::size_t>(I(at.X, at.Y, m.W)) < cells.size();
    if (!inside) {
      return Error{"failed to add to matrix at " + position.String() + ": point " + c.String() +
                   " out of bounds (" + std::to_string(at.X) + ", " + std::to_string(at.Y) + ")"};
    }
    auto cell = cells[static_cast<std::size_t>(I(at.X, at.Y, m.W))];
    if (cell != BlockNone) {
      return Error{"failed to add to matrix at " + position.String() + ": point " + c.String() +
                   " already contains " + BlockString(cell)};
    }
    // The variable refers to the slot in the grid rather than a copy of its block, so this
    // assignment changes the matrix.
    cell = block;
  }
  return {};
}

Status Add(Matrix& m, const Piece& piece, Block block, Point position) {
  MatrixLock lock(m);
  return AddL(m, piece, block, position);
}

Point GhostPosition(const Matrix& m, const Piece& piece) {
  if (piece.Position.Y < 0) return piece.Position;
  // The clamp bounds the walk down: a piece far above a 24-row grid starts at row 23.
  int64_t g = std::clamp<int64_t>(piece.Position.Y, 0, m.H + m.B - 1);
  while (g > 0 && CanAddAt(m, piece, {piece.Position.X, g - 1})) --g;
  return {piece.Position.X, g};
}

Point SpawnLocation(const Matrix& m, const Piece* piece) {
  if (!piece) return {-1, -1};
  const int64_t w = piece->Cells.Size().first;
  // Both halves round down: on width 10 a piece 3 wide enters at 5 - 1 = 4, one 4 wide at 5 - 2 =
  // 3.
  const int64_t x = m.W / 2 - w / 2;
  for (int64_t y = m.H; y <= m.H + m.B - 2; ++y) {
    if (CanAddAt(m, *piece, {x, y})) return {x, y};
  }
  return {-1, -1};
}

void Clear(Matrix& m) {
  MatrixLock lock(m);
  m.M.assign(m.M.size(), BlockNone);
}

// ---- line clears and combos ----

int64_t ClearFilledL(Matrix& m) {
  // With 20 + 4 rows this is row 22; row 23 is neither tested nor shifted.
  const int64_t top = m.H + m.B - 2;
  if (m.W <= 0 || static_cast<int64_t>(m.M.size()) != m.W * (m.H + m.B)) return 0;
  int64_t count = 0;
  for (int64_t i = 0; i <= top; ++i) {
    // Each shift empties row top, so this ends after at most top - i + 1 shifts.
    while (lineFilled(m, i)) {
      auto rowAt = [&](int64_t r) { return static_cast<std::size_t>(I(0, r, m.W)); };
      m.M.CopyWithin(rowAt(i + 1), rowAt(top + 1), rowAt(i));
      for (std::size_t c = rowAt(top); c < rowAt(top + 1); ++c) m.M.Set(c, BlockNone);
      ++count;
    }
  }
  if (count > 0) ++m.Version;
  return count;
}

int64_t ClearFilled(Matrix& m) {
  MatrixLock lock(m);
  return ClearFilledL(m);
}

int64_t addToCombo(Matrix& m, int64_t lines) {
  if (m.GameOver) return 0;
  const TimePoint t = m.now();
  // A combo whose end is exactly now has already expired.
  if (m.Combo == 0 || m.ComboEnd <= t) {
    m.Combo = 0;
    m.ComboStart = m.ComboEnd = t;
  }
  m.Combo = SatAdd(m.Combo, 1);
  // Each step halves the time added: the first clear of two lines adds 2.4 + 2 * 1.2 = 4.8 s, a
  // second one 2.4 s. The cap keeps the exponent within int.
  const double d = std::ldexp(1.0, static_cast<int>(std::min<int64_t>(m.Combo - 1, 2000)));
  const double ns = 1e9 * (2.4 / d) + 1e9 * (static_cast<double>(lines) * (1.2 / d));
  // Time is added to the previous end, not to now, so what was left carries over.
  m.ComboEnd += std::chrono::nanoseconds(static_cast<int64_t>(ns));
  ++m.Version;
  return bonusGarbage(m) + (lines >= 2 ? lines - 1 : 0);
}

// ---- incoming garbage ----

bool addGarbage(Matrix& m, int64_t n) {
  const int64_t rows = m.H + m.B;
  if (n <= 0) return true;
  if (m.W <= 0 || n >= rows || static_cast<int64_t>(m.M.size()) != m.W * rows) return false;
  auto cell = [&](int64_t x, int64_t y) {
    m.AssertHeld();
    return m.M[static_cast<std::size_t>(I(x, y, m.W))];
  };
  // Going from the top down copies each row before it is overwritten.
  for (int64_t y = rows - 1; y >= 0; --y) {
    // The highest n + 1 rows must be empty, rows 21 to 23 for n = 2 of 24. They are checked before
    // the first copy, so a refusal here leaves the cells untouched.
    if (y >= rows - n - 1) {
      for (int64_t x = 0; x < m.W; ++x) {
        if (cell(x, y) != BlockNone) return false;
      }
    } else {
      for (int64_t x = 0; x < m.W; ++x) cell(x, y + n) = cell(x, y);
    }
  }
  for (int64_t r = 0; r < n; ++r) {
    // The hole is asked for anew for each row; without a bag it is column 0.
    const int64_t hole = m.Bag ? m.Bag->GarbageHole() : 0;
    for (int64_t x = 0; x < m.W; ++x) cell(x, r) = x == hole ? BlockNone : BlockGarbage;
  }
  ++m.Version;
  if (m.P) {
    for (int64_t y = std::max<int64_t>(m.P->Position.Y, 0);; ++y) {
      // By now the garbage is in the grid, so this false, unlike the earlier ones, comes with
      // changed cells.
      if (y >= rows) return false;
      if (CanAddAt(m, *m.P, {m.P->Position.X, y})) {
        m.P->Position.Y = y;
        break;
      }
    }
  }
  m.AnnounceChange();
  return true;
}

}  // namespace brikal::mino
