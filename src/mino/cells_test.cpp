// Cells: every 64-bit value reads back as written, whichever form the list is in.
#include "mino/cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <limits>
#include <vector>

#include "mino/matrix.h"

namespace brikal::mino {
namespace {

// The values sit on both sides of the byte's limits: 127 and -128 are the last that stay narrow,
// 128 and -129 the first that widen the list, and the 64-bit extremes would lose the most if cut
// short.
const std::vector<int64_t> kValues = {0, 15, -128, 127, 128, -129, std::numeric_limits<int64_t>::max(),
                                      std::numeric_limits<int64_t>::min()};

TEST(CellsTest, AnyValueSetReadsBackAndTheRestStays) {
  for (const int64_t v : kValues) {
    SCOPED_TRACE(v);
    Cells c(4, BlockSolidRed);
    c[2] = static_cast<Block>(v);
    // The neighbours are checked along with the cell itself, since widening rewrites the whole
    // list and not just the cell being set.
    const std::vector<Block> want = {BlockSolidRed, BlockSolidRed, static_cast<Block>(v), BlockSolidRed};
    EXPECT_TRUE(c == std::span<const Block>(want));
    EXPECT_EQ(std::vector<Block>(c.begin(), c.end()), want);
    // Written back, the list equals one that never held the value, whatever its form.
    c[2] = BlockSolidRed;
    // After a wide v the left list is still wide while the fresh one is narrow, so this compares
    // across forms, and the next line does so with the operands swapped.
    EXPECT_TRUE(c == Cells(4, BlockSolidRed));
    EXPECT_TRUE(Cells(4, BlockSolidRed) == c);
  }
}

// A wide value first, or after narrow ones already taken.
TEST(CellsTest, AssignTellsWhetherAnythingChanged) {
  for (const int64_t v : kValues) {
    for (const std::size_t at : {0, 2}) {
      SCOPED_TRACE(testing::Message() << v << " at " << at);
      std::vector<Block> in = {BlockNone, BlockGarbage, BlockNone};
      in[at] = static_cast<Block>(v);
      Cells c(3, BlockNone);
      EXPECT_TRUE(c.Assign(in));  // the garbage cell changes whatever v is
      EXPECT_TRUE(c == std::span<const Block>(in));
      EXPECT_FALSE(c.Assign(in)) << "the same cells again";
      Cells copy;
      EXPECT_TRUE(copy.Assign(c));
      EXPECT_TRUE(copy == c);
      EXPECT_FALSE(copy.Assign(c));
      const std::vector<Block> narrow = {BlockNone, BlockGarbage, BlockNone};
      // When v is BlockNone, the input already equals the narrow list and nothing changes. For a
      // wide v this is also the step that takes the list back to the narrow form.
      EXPECT_EQ(c.Assign(narrow), v != BlockNone);
      EXPECT_TRUE((c == Cells{BlockNone, BlockGarbage, BlockNone}));
    }
  }
}

TEST(CellsTest, CopyWithinMovesRowsDownInEitherForm) {
  for (const int64_t v : {int64_t{BlockSolidBlue}, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(v);
    Cells c{BlockGarbage, BlockGarbage, static_cast<Block>(v), BlockNone, BlockSolidRed, BlockSolidRed};
    // The source overlaps the destination, so the copy must run forwards. The top row is copied
    // but not emptied, which is why the last four cells all end up solid red.
    c.CopyWithin(2, 6, 0);  // rows of two: rows 1 and 2 move to rows 0 and 1
    EXPECT_TRUE(c == Cells({static_cast<Block>(v), BlockNone, BlockSolidRed, BlockSolidRed, BlockSolidRed,
                            BlockSolidRed}));
  }
}

// The count of writes moves with every write that changes the cells and with no other, in
// either form: what is kept of the cells can trust it.
TEST(CellsTest, WritesCountEveryChangeAndNothingElse) {
  const Block wide = static_cast<Block>(std::numeric_limits<int64_t>::max());
  const std::vector<Block> same = {BlockNone, BlockGarbage, BlockNone, BlockNone};
  const std::vector<Block> other = {BlockNone, BlockGarbage, wide, BlockNone};
  // Each step is a name, a write and whether that write changes a cell of a list equal to same.
  const std::vector<std::tuple<std::string, std::function<void(Cells&)>, bool>> steps = {
      {"set", [](Cells& c) { c.Set(0, BlockSolidRed); }, true},
      {"set to the same", [](Cells& c) { c.Set(1, BlockGarbage); }, false},
      {"set wide", [&](Cells& c) { c.Set(3, wide); }, true},
      {"through a reference", [](Cells& c) { c[0] = BlockSolidRed; }, true},
      {"through a reference, the same", [](Cells& c) { c[1] = BlockGarbage; }, false},
      {"reference to reference", [](Cells& c) { c[0] = c[1]; }, true},
      {"assign", [](Cells& c) { c.assign(4, BlockGarbage); }, true},
      {"assign another size", [](Cells& c) { c.assign(5, BlockNone); }, true},
      {"Assign", [&](Cells& c) { c.Assign(other); }, true},
      {"Assign the same", [&](Cells& c) { c.Assign(same); }, false},
      {"Assign cells", [&](Cells& c) { c.Assign(Cells(other.size(), BlockNone)); }, true},
      {"Assign the same cells", [](Cells& c) { c.Assign(Cells{BlockNone, BlockGarbage, BlockNone, BlockNone}); }, false},
      {"moved over", [&](Cells& c) { c = Cells{BlockNone, BlockGarbage, wide, BlockNone}; }, true},
      {"moved over, the same", [](Cells& c) { c = Cells{BlockNone, BlockGarbage, BlockNone, BlockNone}; }, false},
      {"copied over", [&](Cells& c) {
         // The named const list makes the assignment pick the copying operator; a temporary would
         // pick the moving one, which the steps above cover.
         const Cells copy(4, wide);
         c = copy;
       }, true},
      {"copied over, the same", [&](Cells& c) {
         // The copy's own count starts at 0, so taking it over along with the cells would show up
         // as a change here.
         const Cells copy = c;
         c = copy;
       }, false},
      {"list", [](Cells& c) { c = {BlockNone}; }, true},
      {"copy within", [](Cells& c) { c.CopyWithin(1, 2, 0); }, true},
      {"copy within onto itself", [](Cells& c) { c.CopyWithin(1, 3, 1); }, false},
      {"copy within, the same", [](Cells& c) { c.CopyWithin(2, 3, 3); }, false},
  };
  for (const bool widened : {false, true}) {
    for (const auto& [name, write, changes] : steps) {
      SCOPED_TRACE(testing::Message() << name << (widened ? ", wide" : ""));
      Cells c;
      c.Assign(same);
      if (widened) {
        // Setting a wide value and then putting the old one back leaves the same cells in the wide
        // form, so every step runs from equal content in both forms.
        c.Set(3, wide);
        c.Set(3, BlockNone);
      }
      const uint64_t before = c.Writes();
      write(c);
      EXPECT_EQ(c.Writes() != before, changes);
      // Catches an assignment that takes the source's count. A widened list stands at 3 here (one
      // Assign, two Sets), while a list freshly built from braces stands at 1.
      EXPECT_GE(c.Writes(), before);
    }
  }
  // The fill value matches every cell and the size is the same, so assign must return before it
  // counts or rebuilds anything.
  Cells uniform(4, BlockNone);
  const uint64_t kept = uniform.Writes();
  uniform.assign(4, BlockNone);
  EXPECT_EQ(uniform.Writes(), kept) << "assigned the cells it holds";
  Cells from{BlockGarbage};
  const uint64_t before = from.Writes();
  // This constructs a new list instead of assigning to one, so the source's count is the one that
  // has to move: its cell is gone, and text kept from it no longer holds.
  const Cells to = std::move(from);
  EXPECT_NE(from.Writes(), before) << "a list moved from has changed";
  EXPECT_TRUE(to == Cells{BlockGarbage});
}

}  // namespace
}  // namespace brikal::mino
