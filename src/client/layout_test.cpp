/*
 * Checks the layout arithmetic with fixed terminal sizes and no terminal. The expected figures
 * follow from the playfield heights of 13, 23 and 43 rows at scales 1 to 3, so a change to those
 * or to the height steps in ComputeLayout moves many of them at once.
 */
#include "client/layout.h"

#include <gtest/gtest.h>

namespace brikal::client {
namespace {

TEST(Layout, AutoScaleThresholds) {
  struct Case { int w, h, scale; };
  // Sizes that would leave the chat input no row or the log one line take a smaller scale:
  // 106 x 46 and 56 x 24 (and so 80 x 24) would fit the playfield but nothing under it.
  const Case cases[] = {{106, 47, 3}, {106, 46, 2}, {105, 47, 2}, {106, 45, 2}, {56, 27, 2}, {56, 26, 1},
                        {56, 24, 1},  {80, 24, 1},  {55, 27, 1},  {56, 23, 1},  {200, 60, 3}, {120, 40, 2},
                        {10, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // At 106 x 46 scale 3 would get no top margin, as 46 is not above 43 + 3, so AutoScale steps
    // down to 2. At 56 x 27 scale 2 just holds: 27 - 23 - 1 - 1 leaves two log lines.
    EXPECT_EQ(AutoScale(c.w, c.h), c.scale);
  }
}

TEST(Layout, FixedScaleClamp) {
  EXPECT_EQ(ClampFixedScale(7), 3);
  EXPECT_EQ(ClampFixedScale(5), 3);
  EXPECT_EQ(ClampFixedScale(2), 2);
  EXPECT_EQ(ClampFixedScale(0), 0);
  EXPECT_EQ(ClampFixedScale(-1), 0);
}

TEST(Layout, HeightFitting) {
  struct Case { int h, top, chat, matrix, messages, page; };
  const Case cases[] = {
      {23, 2, 2, 14, 5, 5}, {21, 2, 1, 14, 4, 4}, {19, 1, 1, 14, 3, 3},
      {17, 1, 1, 13, 2, 2}, {16, 0, 1, 13, 2, 2}, {15, 0, 1, 13, 1, 1}, {14, 0, 0, 13, 1, 1},
      {13, 0, 0, 13, 0, 1}, {5, 0, 0, 13, -8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    // Width 80 is far above the 23 columns scale 1 needs, so the height alone decides the margin.
    // At height 5 messageRows is 5 - 13 = -8, left negative, while pageStep stays at 1.
    const Layout l = ComputeLayout(80, c.h, 1);
    EXPECT_EQ(l.topMargin, c.top);
    EXPECT_EQ(l.chatRows, c.chat);
    EXPECT_EQ(l.matrixRows, c.matrix);
    EXPECT_EQ(l.messageRows, c.messages);
    EXPECT_EQ(l.pageStep, c.page);
  }
}

TEST(Layout, OpponentCapacityAndWidths) {
  Layout l = ComputeLayout(80, 23, 1);
  EXPECT_EQ(l.opponentCapacity, 3);  // (80 - 2 - 9 - 10 - 6) / 14
  EXPECT_EQ(l.sidePanelWidth, 9);
  l = ComputeLayout(120, 40, 2);
  EXPECT_EQ(l.scaleFactor, 2);
  EXPECT_EQ(l.sidePanelWidth, 10);
  EXPECT_EQ(l.matrixRows, 24);
  // This is 82 / 24, so 3 opponents fit and the remainder is dropped.
  EXPECT_EQ(l.opponentCapacity, (120 - 2 - 10 - 20 - 6) / 24);
  l = ComputeLayout(30, 60, 3);
  EXPECT_EQ(l.sidePanelWidth, 18);
  EXPECT_EQ(l.matrixRows, 44);
  EXPECT_EQ(l.opponentCapacity, 0);  // (30 - 2 - 18 - 40 - 6) / 44 truncates towards zero
  l = ComputeLayout(10, 60, 3);
  EXPECT_EQ(l.opponentCapacity, (10 - 2 - 18 - 40 - 6) / 44);
  // The capacity is not clamped at 0, so users of it must expect a negative number on a very
  // narrow terminal.
  EXPECT_LT(l.opponentCapacity, 0);
}

TEST(Layout, GameScreenNeedsAndNarrowMargins) {
  struct Case { int scale, w, h; };
  for (const Case& c : {Case{1, 23, 15}, Case{2, 34, 25}, Case{3, 62, 45}}) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(GameScreenNeeds(c.scale).w, c.w);
    EXPECT_EQ(GameScreenNeeds(c.scale).h, c.h);
  }
  // The left margin gives way to the playfield and side panel on a narrow terminal.
  EXPECT_EQ(ComputeLayout(25, 30, 1).topMargin, 2);
  EXPECT_EQ(ComputeLayout(24, 30, 1).topMargin, 1);
  // Width 23 is exactly 1 + 10 + 3 + 9, so no column is left for the margin. The row it gives up
  // goes to the log, as the next check shows.
  EXPECT_EQ(ComputeLayout(23, 30, 1).topMargin, 0);
  EXPECT_EQ(ComputeLayout(23, 30, 1).messageRows, 30 - 14 - 2);
}

TEST(Layout, FitRowsCutsInOrderDownToTheFloors) {
  struct Case { int h; std::vector<int> want; };
  const std::vector<int> rows = {5, 3, 3, -1, 3};
  const std::vector<RowCut> order = {{0, 0}, {2, 2}, {4, 1}};
  const Case cases[] = {
      {20, {5, 3, 3, -1, 3}}, {14, {5, 3, 3, -1, 3}}, {12, {3, 3, 3, -1, 3}}, {8, {0, 3, 2, -1, 3}},
      {6, {0, 3, 2, -1, 1}},  {2, {0, 3, 2, -1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    // The -1 row takes no part in the sum, so the fixed rows total 14. For h = 8, row 0 gives its
    // 5, then row 2 gives 1 and reaches its floor of 2. For h = 2 the cuts end at 6 rows, because
    // every listed floor is reached.
    EXPECT_EQ(FitRows(rows, c.h, order), c.want);
  }
}

TEST(Layout, ScrollStep) {
  EXPECT_EQ(ScrollStep(3), 3);
  // From 4 rows up the step is two short of a page, so two lines stay in view; smaller pages move
  // by their full height.
  EXPECT_EQ(ScrollStep(10), 8);
  EXPECT_EQ(ScrollStep(1), 1);
}

}  // namespace
}  // namespace brikal::client
