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
  for (int64_t y = h - 1; y >= 0; --y) {
    for (int64_t x = 0; x < w; ++x) {
      const Block b = d.At(x, y);
      out += b == mino::BlockNone ? '.' : mino::IsGhost(b) ? '+' : '#';
    }
    if (y > 0) out += '\n';
  }
  return out;
}

DrawnCells Drawn(mino::Matrix& m) {
  DrawnCells d;
  mino::MatrixLock lock(m);
  d.From(m);
  return d;
}

mino::Mino Shape(int index) { return mino::Generate(4).value()[static_cast<std::size_t>(index)]; }
constexpr int kT = 0, kO = 3;

const std::vector<std::string> kStack = {"......", "......", "......", "......", "......",
                                         "......", "......", "......", "#.....", "##...#"};

TEST(DrawnCellsTest, GhostAndActivePieceOverTheCells) {
  for (const bool stateOnly : {false, true}) {
    SCOPED_TRACE(stateOnly ? "a matrix kept state only" : "a played matrix");
    auto m = mino::NewMatrix(6, 6, 4, nullptr, nullptr, mino::MatrixStandard);
    if (stateOnly) m->KeepStateOnly();
    m->P = mino::NewPiece(Shape(kT), {2, 3});
    mino::testing::Fill(*m, kStack);
    EXPECT_EQ(Board(Drawn(*m), 6, 6),
              "......\n"
              "...#..\n"
              "..###.\n"
              "......\n"
              "#..+..\n"
              "##+++#");
    EXPECT_EQ(Drawn(*m).At(-1, 0), mino::BlockGarbage) << "outside the grid";
    m->SetGameOver();
    EXPECT_EQ(Board(Drawn(*m), 6, 6),
              "......\n"
              "......\n"
              "......\n"
              "......\n"
              "#.....\n"
              "##...#")
        << "a finished playfield shows no piece";
  }
  auto preview = mino::NewMatrix(4, 2, 0, nullptr, nullptr, mino::MatrixPreview);
  {
    mino::MatrixLock lock(*preview);
    preview->M[0] = mino::BlockSolidRed;
  }
  preview->P = mino::NewPiece(Shape(kO), {0, 0});
  const DrawnCells d = Drawn(*preview);
  EXPECT_EQ(d.At(0, 0), mino::BlockSolidRed);
  EXPECT_EQ(d.At(1, 1), mino::BlockNone) << "only a playfield has its piece drawn";
}

// A piece with no look for its ghost leaves the cells under the ghost showing.
TEST(DrawnCellsTest, AnEmptyLookDrawsNothing) {
  auto m = mino::NewMatrix(6, 6, 4, nullptr, nullptr, mino::MatrixStandard);
  m->P = mino::NewPiece(Shape(kT), {2, 3});
  m->P->Ghost = mino::BlockNone;
  mino::testing::Fill(*m, kStack);
  EXPECT_EQ(Board(Drawn(*m), 6, 6),
            "......\n"
            "...#..\n"
            "..###.\n"
            "......\n"
            "#.....\n"
            "##...#");
}

}  // namespace
}  // namespace brikal::client
