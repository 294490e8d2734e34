// The garbage a clear sends, by combo and rows, and the combo's window.
#include <gtest/gtest.h>

#include "bot/combo.h"

namespace brikal::bot {
namespace {

// The combo bonus is 0 at 1, 1 at 2 and 3, then Fibonacci up to a cap of 13 from 10 on; rows past
// the first add one each, so combo 9 with 4 rows sends 8 + 3 = 11.
TEST(ComboTest, SentByComboAndRows) {
  // Rows 1..4 for combos 1, 2, 4, 6, 7, 8, 9, 10 and 20.
  const std::vector<std::pair<int64_t, std::array<int64_t, 4>>> table = {
      {1, {0, 1, 2, 3}}, {2, {1, 2, 3, 4}}, {4, {1, 2, 3, 4}},   {6, {2, 3, 4, 5}},     {7, {3, 4, 5, 6}},
      {8, {5, 6, 7, 8}}, {9, {8, 9, 10, 11}}, {10, {13, 14, 15, 16}}, {20, {13, 14, 15, 16}},
  };
  for (const auto& [combo, sent] : table) {
    for (int64_t rows = 1; rows <= 4; ++rows) {
      EXPECT_EQ(Combo::Sent(rows, combo), sent[static_cast<std::size_t>(rows - 1)]) << combo << " " << rows;
    }
  }
}

TEST(ComboTest, WindowWidensByLessEachTime) {
  constexpr int64_t s = 1'000'000'000;
  Combo c;
  EXPECT_EQ(c.Clear(2, 0), 1);  // window to 4.8 s
  EXPECT_EQ(c.Running(s * 48 / 10 - 1), 1);
  // The second clear's widening is halved: 1.2 s + 0.6 s moves the end from 4.8 s to 6.6 s.
  EXPECT_EQ(c.Clear(1, 2 * s), 1) << "the second clear of a combo";
  EXPECT_EQ(c.Running(s * 66 / 10 - 1), 2) << "widened by 1.8 s from its end";
  // The end itself is already outside the window.
  EXPECT_EQ(c.Running(s * 66 / 10), 0);
  EXPECT_EQ(c.Clear(0, 3 * s), 0) << "no rows: nothing sent";
  EXPECT_EQ(c.Running(3 * s), 2) << "and the combo stands";
  // The count restarts at 1, so there is no bonus and four rows send 3.
  EXPECT_EQ(c.Clear(4, 7 * s), 3) << "after the window a new combo starts";
  EXPECT_EQ(c.Running(7 * s), 1);
}

}  // namespace
}  // namespace brikal::bot
