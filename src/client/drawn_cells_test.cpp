// DrawnCells: the ghost and the active piece over a playfield's cells, nothing over others.
#include "client/drawn_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mino/mino.h"
#include "mino/test_util.h"

namespace brikal::client {
namespace {

using mino::Block;

// The visible rows top first: '#' solid or garbage, '+' ghost, '.' empty.
std::string Board(const DrawnCells& d, int64_t w, int64_t h) {
  std::string out;
  // Row 0 is the bottom of the grid, so the rows are walked downwards to put it last in the text.
  for (int64_t y = h - 1; y >= 0; --y) {
    for (int64_t x = 0; x < w; ++x) {
      const Block b = d.At(x, y);
      out += b == mino::BlockNone ? '.' : mino::IsGhost(b) ? '+' : '#';
    }
    if (y > 0) out += '\n';
  }
  return out;
}

// From needs the matrix lock held. The cells returned are a copy, so they can be read after the
// lock is gone.
DrawnCells Drawn(mino::Matrix& m) {
  DrawnCells d;
  mino::MatrixLock lock(m);
  d.From(m);
  return d;
}

mino::Mino Shape(int index) { return mino::Generate(4).value()[static_cast<std::size_t>(index)]; }
constexpr int kT = 0, kO = 3;

// Ten rows, for the 6 visible and 4 buffer rows of the matrix below.
const std::vector<std::string> kStack = {"......", "......", "......", "......", "......",
                                         "......", "......", "......", "#.....", "##...#"};

// A T above a small stack, drawn as the case says.
TEST(DrawnCellsTest, GhostAndActivePieceOverTheCells) {
  const std::string stack = "#.....\n##...#";
  // The T at (2, 3) fills x 2 to 4 in row 3 and x 3 in row 4. Its ghost drops three rows into the
  // gap of "##...#", giving "##+++#" with one more '+' above it in row 1.
  const std::string piece = "......\n...#..\n..###.\n......\n";
  struct Case {
    const char* what;
    bool stateOnly = false, over = false, noGhostLook = false;
    std::string board;
  };
  const Case cases[] = {
      {"a played matrix", false, false, false, piece + "#..+..\n##+++#"},
      {"a matrix kept state only", true, false, false, piece + "#..+..\n##+++#"},
      {"a finished playfield shows no piece", false, true, false, "......\n......\n......\n......\n" + stack},
      {"a piece with no look for its ghost leaves the cells showing", false, false, true, piece + stack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = mino::NewMatrix(6, 6, 4, nullptr, nullptr, mino::MatrixStandard);
    if (c.stateOnly) m->KeepStateOnly();
    m->P = mino::NewPiece(Shape(kT), {2, 3});
    // An empty look makes the ghost draw nothing, so the stack shows unchanged while the active
    // piece still appears.
    if (c.noGhostLook) m->P->Ghost = mino::BlockNone;
    mino::testing::Fill(*m, kStack);
    if (c.over) m->SetGameOver();
    EXPECT_EQ(Board(Drawn(*m), 6, 6), c.board);
    EXPECT_EQ(Drawn(*m).At(-1, 0), mino::BlockGarbage) << "outside the grid";
  }
}

TEST(DrawnCellsTest, OnlyAPlayfieldHasItsPieceDrawn) {
  auto preview = mino::NewMatrix(4, 2, 0, nullptr, nullptr, mino::MatrixPreview);
  {
    // The lock is held for this write alone, as Drawn takes it again itself.
    mino::MatrixLock lock(*preview);
    preview->M[0] = mino::BlockSolidRed;
  }
  preview->P = mino::NewPiece(Shape(kO), {0, 0});
  const DrawnCells d = Drawn(*preview);
  // The piece at (0, 0) would have covered both cells read here. The settled red and the empty
  // cell remain because From stops after copying the cells of a matrix that is not a standard one.
  EXPECT_EQ(d.At(0, 0), mino::BlockSolidRed);
  EXPECT_EQ(d.At(1, 1), mino::BlockNone);
}

}  // namespace
}  // namespace brikal::client
