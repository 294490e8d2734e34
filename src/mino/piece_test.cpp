// Blocks, piece construction by shape, rotation and lock-delay resets.
#include <gtest/gtest.h>

#include "mino/piece.h"

namespace brikal::mino {
namespace {

// Checks the glyphs of blocks, then pieces, whose fields are read straight after each call. The
// tetrominoes are picked from Generate(4) by index, so the tests share an assumption about its
// order. A turn takes two calls: Rotate answers the turned cells and leaves the piece alone, and
// ApplyRotation moves its Rotation state on. The turns helper joins the two and stores the cells
// in between.
Mino shape(int index) { return Generate(4).value()[static_cast<std::size_t>(index)]; }
// Indexes into Generate(4), which also pick the rows of the colour table below: 0 is magenta, 3
// yellow and 6 cyan. A new generation order would break both.
constexpr int kT = 0, kO = 3, kI = 6;

TEST(BlockTest, Runes) {
  EXPECT_EQ(Rune(BlockNone), U' ');
  EXPECT_EQ(Rune(BlockGarbage), U'\u2588');
  EXPECT_EQ(Rune(BlockGhostCyan), U'\u2593');
  EXPECT_EQ(Rune(BlockSolidOrange), U'\u2588');
  // A number that names no block, above or below the range, must still give a printable rune.
  EXPECT_EQ(Rune(static_cast<Block>(16)), U'?');
  EXPECT_EQ(Rune(static_cast<Block>(-1)), U'?');
  EXPECT_EQ(BlockString(BlockGhostRed), "\u2593");
}

TEST(PieceTest, ColoursByShape) {
  const std::pair<Block, Block> want[] = {
      {BlockSolidMagenta, BlockGhostMagenta}, {BlockSolidGreen, BlockGhostGreen}, {BlockSolidBlue, BlockGhostBlue},
      {BlockSolidYellow, BlockGhostYellow},   {BlockSolidRed, BlockGhostRed},     {BlockSolidOrange, BlockGhostOrange},
      {BlockSolidCyan, BlockGhostCyan}};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    auto p = NewPiece(shape(i), {2, 3});
    EXPECT_EQ(p->Solid, want[i].first);
    EXPECT_EQ(p->Ghost, want[i].second);
    // Each solid block is numbered 7 above its ghost, so reordering one run of the enum without
    // the other fails here.
    EXPECT_EQ(p->Solid - 7, p->Ghost);
    EXPECT_EQ(p->Position, (Point{2, 3}));
    EXPECT_EQ(p->Cells, shape(i));
    EXPECT_EQ(p->original, shape(i));
  }
}

TEST(PieceTest, OtherRanksGetDefaults) {
  const auto five = Generate(5).value();
  for (const Mino& m : five) {
    auto p = NewPiece(m, {});
    EXPECT_EQ(p->Solid, BlockSolidYellow);
    EXPECT_EQ(p->Ghost, BlockGhostYellow);
    // There is one pivot per rotation state in each direction; (0,0) makes the piece turn about
    // the origin.
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(p->pivotsCW[s], (Point{0, 0}));
      EXPECT_EQ(p->pivotsCCW[s], (Point{0, 0}));
    }
  }
}

// Turns one quarter at a time, as the matrix does, and returns the cells after each turn.
std::vector<Mino> turns(Piece& p, int direction, int count) {
  std::vector<Mino> out;
  for (int i = 0; i < count; ++i) {
    // The order matters: Rotate has to see the state from before the turn, and ApplyRotation
    // changes only that state, not the cells.
    p.Cells = p.Rotate(1, direction);
    p.ApplyRotation(1, direction);
    out.push_back(p.Cells);
  }
  return out;
}

TEST(PieceTest, TTurnsClockwiseAboutItsMiddle) {
  auto p = NewPiece(shape(kT), {});
  const auto got = turns(*p, RotationCW, 4);
  EXPECT_EQ(got[0], (Mino{{1, 0}, {1, -1}, {2, 0}, {1, 1}}));
  EXPECT_EQ(got[1], (Mino{{1, 0}, {0, 0}, {1, -1}, {2, 0}}));
  EXPECT_EQ(got[2], (Mino{{1, 0}, {1, 1}, {0, 0}, {1, -1}}));
  EXPECT_EQ(got[3], shape(kT));
  EXPECT_EQ(p->Rotation, 0);
}

TEST(PieceTest, FourCounterClockwiseTurnsRestoreTheSpawnCells) {
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    auto p = NewPiece(shape(i), {});
    const auto got = turns(*p, RotationCCW, 4);
    EXPECT_EQ(got[3], shape(i));
    // The T turns about its middle cell (1,0) in this direction too.
    if (i == kT) {
      for (const Mino& m : got) EXPECT_TRUE(m.HasPoint({1, 0}));
    }
  }
}

TEST(PieceTest, ITurnsIntoColumns) {
  auto cw = NewPiece(shape(kI), {});
  // The two directions land in neighbouring columns, x = 2 clockwise and x = 1 counter-clockwise,
  // both spanning rows -2 to 1.
  EXPECT_TRUE(cw->Rotate(1, RotationCW).Equal(Mino{{2, -2}, {2, -1}, {2, 0}, {2, 1}}));
  auto ccw = NewPiece(shape(kI), {});
  EXPECT_TRUE(ccw->Rotate(1, RotationCCW).Equal(Mino{{1, -2}, {1, -1}, {1, 0}, {1, 1}}));
}

TEST(PieceTest, OKeepsItsCellsEitherWay) {
  for (int dir : {RotationCW, RotationCCW}) {
    auto p = NewPiece(shape(kO), {});
    for (const Mino& m : turns(*p, dir, 4)) {
      SCOPED_TRACE(dir);
      EXPECT_TRUE(m.Equal(shape(kO))) << m.String();
    }
  }
}

TEST(PieceTest, RotateChangesNothing) {
  auto p = NewPiece(shape(kT), {});
  EXPECT_EQ(p->Rotate(0, RotationCW), shape(kT));
  (void)p->Rotate(1, RotationCW);
  EXPECT_EQ(p->Rotation, 0);
  EXPECT_EQ(p->Cells, shape(kT));
  // Four turns at once end in state 0 again, on the spawn cells.
  EXPECT_EQ(p->Rotate(4, RotationCW), shape(kT));
}

TEST(PieceTest, DefaultPivotTurnsAboutTheOrigin) {
  auto p = NewPiece(Generate(5).value()[0], {});
  // A clockwise quarter turn about the origin takes (x,y) to (y,-x), so a cell with x of 0 or more
  // ends at or below row 0: (2,1) becomes (1,-2).
  for (const Point& c : p->Rotate(1, RotationCW)) EXPECT_LE(c.Y, 0);
}

// The state wraps into 0 to 3 even from a negative start: -7 + 1 is -6, which wraps to 2, where a
// plain % 4 would leave -2.
TEST(PieceTest, ApplyRotationWraps) {
  struct Case {
    int64_t from;
    int dir;
    int64_t want;
  } cases[] = {{0, RotationCCW, 3}, {3, RotationCW, 0}, {1, RotationCW, 2}, {2, RotationCCW, 1}, {-7, RotationCW, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    Piece p;
    p.Rotation = c.from;
    p.ApplyRotation(1, c.dir);
    EXPECT_EQ(p.Rotation, c.want);
  }
}

TEST(PieceTest, ResetsOnlyWhileLandingAndAtMostFifteen) {
  auto p = NewPiece(shape(kT), {});
  const TimePoint t0 = std::chrono::steady_clock::now();
  p->ApplyReset(t0);
  EXPECT_EQ(p->resets, 0);
  p->landing = true;
  // Of the 20 calls, one second apart, the first 15 count; the rest must leave lastReset alone
  // too, so it stays at 15 seconds and not 20.
  for (int i = 1; i <= 20; ++i) p->ApplyReset(t0 + std::chrono::seconds(i));
  EXPECT_EQ(p->resets, 15);
  EXPECT_EQ(p->lastReset, t0 + std::chrono::seconds(15));
}

TEST(PieceTest, HostileRotationStateStaysInRange) {
  auto p = NewPiece(shape(kT), {});
  // The lowest int64_t cannot be negated or lowered by one without overflow. The final checks ask
  // only for a state in 0 to 3, not for a particular one.
  p->Rotation = std::numeric_limits<int64_t>::min();
  (void)p->Rotate(4, RotationCCW);
  p->ApplyRotation(1, RotationCW);
  EXPECT_GE(p->Rotation, 0);
  EXPECT_LE(p->Rotation, 3);
}

}  // namespace
}  // namespace brikal::mino
