// Cells: every 64-bit value reads back as written, whichever form the list is in.
#include "mino/cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mino/matrix.h"

namespace brikal::mino {
namespace {

const std::vector<int64_t> kValues = {0, 15, -128, 127, 128, -129, std::numeric_limits<int64_t>::max(),
                                      std::numeric_limits<int64_t>::min()};

TEST(CellsTest, AnyValueSetReadsBackAndTheRestStays) {
  for (const int64_t v : kValues) {
    SCOPED_TRACE(v);
    Cells c(4, BlockSolidRed);
    c[2] = static_cast<Block>(v);
    const std::vector<Block> want = {BlockSolidRed, BlockSolidRed, static_cast<Block>(v), BlockSolidRed};
    EXPECT_TRUE(c == std::span<const Block>(want));
    EXPECT_EQ(std::vector<Block>(c.begin(), c.end()), want);
    // Written back, the list equals one that never held the value, whatever its form.
    c[2] = BlockSolidRed;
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
      EXPECT_EQ(c.Assign(narrow), v != BlockNone);
      EXPECT_TRUE((c == Cells{BlockNone, BlockGarbage, BlockNone}));
    }
  }
}

TEST(CellsTest, CopyWithinMovesRowsDownInEitherForm) {
  for (const int64_t v : {int64_t{BlockSolidBlue}, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(v);
    Cells c{BlockGarbage, BlockGarbage, static_cast<Block>(v), BlockNone, BlockSolidRed, BlockSolidRed};
    c.CopyWithin(2, 6, 0);  // rows of two: rows 1 and 2 move to rows 0 and 1
    EXPECT_TRUE(c == Cells({static_cast<Block>(v), BlockNone, BlockSolidRed, BlockSolidRed, BlockSolidRed,
                            BlockSolidRed}));
  }
}

// A peer's odd cell values are relayed as they came: the server's copy of a playfield
// keeps them through Replace and writes them again.
TEST(CellsTest, APlayfieldRelaysValuesOutsideAByte) {
  Matrix field(3, 1, 0, nullptr, nullptr, MatrixStandard);
  field.KeepStateOnly();
  const std::vector<Block> cells = {static_cast<Block>(-1), static_cast<Block>(16),
                                    static_cast<Block>(std::numeric_limits<int64_t>::max())};
  MatrixUpdate update;
  update.M = cells;
  field.Replace(update);
  std::string text;
  field.AppendJSON(text);
  EXPECT_EQ(text.substr(0, 31), "{\"M\":[-1,16,9223372036854775807");
  Matrix copy(3, 1, 0, nullptr, nullptr, MatrixStandard);
  copy.Replace(field);
  MatrixLock lock(copy);
  EXPECT_TRUE(copy.M == std::span<const Block>(cells));
}

}  // namespace
}  // namespace brikal::mino
