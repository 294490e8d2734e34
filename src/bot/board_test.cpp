// The bot's board: reading a playfield's cells and clearing rows as the game does.
#include <gtest/gtest.h>

#include "bot/board.h"
#include "bot/test_util.h"

namespace brikal::bot {
namespace {

using testing::Picture;
using testing::Text;

TEST(BoardTest, ReadsCellsRowZeroFirst) {
  std::vector<mino::Block> cells(240, mino::BlockNone);
  cells[0] = mino::BlockGarbage;        // (0, 0)
  cells[13] = mino::BlockSolidCyan;     // (3, 1)
  cells[239] = mino::BlockGhostOrange;  // (9, 23)
  const Board b = Board::FromCells(cells, 10, 20, 4);
  EXPECT_TRUE(b.Filled(0, 0));
  EXPECT_TRUE(b.Filled(3, 1));
  EXPECT_TRUE(b.Filled(9, 23));
  EXPECT_FALSE(b.Filled(1, 0));
  EXPECT_FALSE(b.Filled(10, 0)) << "outside the width";
  const Board shortList = Board::FromCells(std::vector<mino::Block>(5, mino::BlockGarbage), 10, 20, 4);
  EXPECT_EQ(Picture(shortList), (std::vector<std::string>{"#####....."}));
}

TEST(BoardTest, ClearsFullRowsBelowTheTopRow) {
  Board b = Text({"##########", "#.........", "##########", "..#.......", "##########", "##########"});
  EXPECT_EQ(b.ClearLines(), 4);
  EXPECT_EQ(Picture(b), (std::vector<std::string>{"#.........", "..#......."}));
  // The top row is never tested: full, it stays; the row below it clears and comes out empty.
  Board top;
  top.Or(23, top.Full());
  top.Or(22, top.Full());
  top.Set(4, 21);
  EXPECT_EQ(top.ClearLines(), 1);
  EXPECT_EQ(top.Row(23), top.Full());
  EXPECT_EQ(top.Row(22), 0);
  EXPECT_TRUE(top.Filled(4, 21));
}

}  // namespace
}  // namespace brikal::bot
