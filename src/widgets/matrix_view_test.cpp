/*
 * Checks how a block of cells clips printed text, which rows it shows in areas shorter or taller
 * than itself, and how blocks are compared and handed over. Contents are read back from the view
 * and, for the anchor, from a drawn screen.
 */
#include "widgets/matrix_view.h"

#include <gtest/gtest.h>

#include "widgets/test_support.h"

namespace brikal::widgets {
namespace {

using Rows = std::vector<std::string>;

TEST(MatrixView, PrintStopsAtTheEdge) {
  MatrixView v;
  v.Reset(4, 1);
  // Starting at column 1 leaves room for three characters. The ä has two bytes but takes one cell.
  v.Print(1, 0, "äbcde", 0x111111, 0x222222);
  EXPECT_EQ(v.Text(), " äbc");
  EXPECT_EQ(v.At(1, 0), (StyledRune{U'ä', 0x111111, 0x222222}));
}

// A short area shows the top rows, or the last ones when the view is anchored at the bottom.
TEST(MatrixView, AnchorBottomShowsTheLastRows) {
  MatrixView v;
  v.Reset(1, 3);
  v.Print(0, 0, "a", kTheme.fg, kTheme.bg);
  v.Print(0, 1, "b", kTheme.fg, kTheme.bg);
  v.Print(0, 2, "c", kTheme.fg, kTheme.bg);
  EXPECT_EQ(testing::Draw(v, 1, 2), (Rows{"a", "b"}));
  v.SetAnchorBottom(true);
  EXPECT_EQ(testing::Draw(v, 1, 2), (Rows{"b", "c"}));
  EXPECT_EQ(testing::Draw(v, 1, 4), (Rows{"a", "b", "c", " "})) << "a tall area starts at the top";
}

TEST(MatrixView, TakeCellsAndCompare) {
  MatrixView a, b;
  a.Reset(2, 1);
  b.Reset(2, 1);
  EXPECT_TRUE(a.SameCells(b));
  b.Set(1, 0, U'x', 1, 2);
  EXPECT_FALSE(a.SameCells(b));
  a.TakeCells(b);
  EXPECT_EQ(a.Text(), " x");
  EXPECT_EQ(b.Width(), 0);
  // The sizes now differ, 2 x 1 against 0 x 0.
  EXPECT_FALSE(a.SameCells(b));
}

}  // namespace
}  // namespace brikal::widgets
