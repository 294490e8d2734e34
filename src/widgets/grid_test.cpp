// Grid sizing and placement, as golden screens.
#include "widgets/grid.h"

#include <gtest/gtest.h>

#include "widgets/test_support.h"

namespace brikal::widgets {
namespace {

using testing::Letter;
using Rows = std::vector<std::string>;

// Checks the size arithmetic alone first, then whole grids drawn as text, and finally focus. Each
// Letter fills its rectangle with its own character, so an expected row shows which item covers
// which cell, and a space marks a cell that no item covers.
TEST(GridSizes, Table) {
  struct Case {
    std::vector<int> sizes;
    int count, total;
    std::vector<int> want;
  } cases[] = {
      {{}, 3, 10, {3, 3, 4}},               // beyond the list: weight 1 each, fractions dropped
      {{5, -1, -2}, 3, 11, {5, 2, 4}},       // fixed first, then weights in order
      {{0, 0}, 2, 5, {2, 3}},                // 0 is weight 1
      {{-3, -1}, 2, 10, {7, 3}},
      {{4}, 3, 10, {4, 3, 3}},
      {{8, 8, -1}, 3, 10, {8, 8, 0}},        // negative remainder: proportional get 0
      {{0, 13, 0, -1}, 4, 16, {1, 13, 1, 1}}, // a short terminal: margins and log share
      {{kGridNone, 13, 1, -1}, 4, 16, {0, 13, 1, 2}},  // no cells at all: the rest takes them
      {{kGridNone, kGridNone}, 2, 5, {0, 0}},
      {{2}, 1, 0, {2}},                       // fixed sizes stand even without room
      {{-1, -1, -1}, 3, 0, {0, 0, 0}},
      {{2147483647, 2147483647, -1}, 3, 5, {2147483647, 2147483647, 0}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since every case fails at the same line.
    SCOPED_TRACE(::testing::PrintToString(c.sizes) + " in " + std::to_string(c.total));
    EXPECT_EQ(GridSizes(c.sizes, c.count, c.total), c.want);
  }
}

TEST(Grid, SpansGapsAndAWidgetPlacedTwice) {
  auto g = std::make_shared<Grid>();
  g->SetRows({1, 1, 1});
  g->SetColumns({2, 2, 2});
  auto c = std::make_shared<Letter>(U'C');
  g->AddItem(std::make_shared<Letter>(U'A'), 0, 0, 1, 3);
  g->AddItem(std::make_shared<Letter>(U'B'), 1, 0, 2, 1);
  g->AddItem(c, 1, 1);
  g->AddItem(c, 2, 2);
  // Columns start at 0, 2 and 4, so the shared widget fills cells 2–3 of row 1 and cells 4–5 of
  // row 2. The uncovered cells beside it show the grid's own background.
  EXPECT_EQ(testing::Draw(*g, 6, 3), (Rows{"AAAAAA", "BBCC  ", "BB  CC"}));
}

TEST(Grid, WeightsAndItemsBeyondTheLists) {
  auto g = std::make_shared<Grid>();
  // No rows are set, so both rows come from the items and split the height of 2 evenly.
  g->SetColumns({3, -1, -2});
  g->AddItem(std::make_shared<Letter>(U'a'), 0, 0);
  g->AddItem(std::make_shared<Letter>(U'b'), 0, 1);
  g->AddItem(std::make_shared<Letter>(U'c'), 0, 2);
  g->AddItem(std::make_shared<Letter>(U'd'), 1, 0, 1, 4);  // column 3 and row 1: weight 1
  // Columns: 3 fixed, then 10 left over 1+2+1 weights: 2, 5 (8*2/3), 3.
  EXPECT_EQ(testing::Draw(*g, 13, 2), (Rows{"aaabbccccc   ", "ddddddddddddd"}));
}

TEST(Grid, TooLittleRoomCutsAtTheEdge) {
  auto g = std::make_shared<Grid>();
  g->SetRows({2, 2});
  g->SetColumns({4, 4});
  g->AddItem(std::make_shared<Letter>(U'x'), 0, 0);
  g->AddItem(std::make_shared<Letter>(U'y'), 0, 1);
  g->AddItem(std::make_shared<Letter>(U'z'), 1, 0, 1, 2);
  // Fixed sizes do not shrink: 4 + 4 columns in 6 cells cost y its last two, and 2 + 2 rows in 3
  // cost z its lower row.
  EXPECT_EQ(testing::Draw(*g, 6, 3), (Rows{"xxxxyy", "xxxxyy", "zzzzzz"}));
}

TEST(Grid, ZeroSizedRowsHideTheirItems) {
  auto g = std::make_shared<Grid>();
  // The fixed row uses the whole height of 3, which leaves nothing for the weighted one.
  g->SetRows({3, -1});
  auto hidden = std::make_shared<Letter>(U'h');
  g->AddItem(std::make_shared<Letter>(U'v'), 0, 0);
  g->AddItem(hidden, 1, 0);
  EXPECT_EQ(testing::Draw(*g, 2, 3), (Rows{"vv", "vv", "vv"}));
  // The picture alone would not prove this, since an item without height leaves no mark even when
  // it is drawn.
  EXPECT_TRUE(hidden->last.Empty());
}

TEST(Grid, NestedGridsShareAWidget) {
  auto shared = std::make_shared<Letter>(U'S');
  auto inner = std::make_shared<Grid>();
  inner->SetColumns({1, -1});
  inner->AddItem(std::make_shared<Letter>(U'i'), 0, 0);
  inner->AddItem(shared, 0, 1);
  auto outer = std::make_shared<Grid>();
  outer->SetRows({1, 1});
  outer->AddItem(inner, 0, 0);
  outer->AddItem(shared, 1, 0);
  // The inner grid splits 4 cells into 1 and 3, so the shared widget is drawn 3 wide and then 4
  // wide in the same pass. It has to follow the area it is handed each time.
  EXPECT_EQ(testing::Draw(*outer, 4, 2), (Rows{"iSSS", "SSSS"}));
}

TEST(Grid, PassesFocusToTheFirstFlaggedItem) {
  auto g = std::make_shared<Grid>();
  auto a = std::make_shared<Letter>(U'a');
  auto b = std::make_shared<Letter>(U'b');
  g->AddItem(a, 0, 0);
  EXPECT_EQ(ResolveFocus(g), g);  // nothing flagged: the grid keeps it
  g->AddItem(b, 0, 1, 1, 1, true);
  // This widget is also the grid's first item, but that placement has no flag. The flag belongs to
  // the placement, so b, flagged earlier, still wins.
  g->AddItem(a, 0, 2, 1, 1, true);
  EXPECT_EQ(ResolveFocus(g), b);
  auto outer = std::make_shared<Grid>();
  outer->AddItem(g, 0, 0, 1, 1, true);
  // The outer grid names the inner one as its target, and the inner one names b, so the search has
  // to continue through both levels.
  EXPECT_EQ(ResolveFocus(outer), b);
}

}  // namespace
}  // namespace brikal::widgets
