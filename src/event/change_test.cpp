/*
 * Checks on one thread that posts merge into a single wake until Take clears the flags, and that
 * an out-of-range kind still leaves a flag.
 */
#include "event/change.h"

#include <gtest/gtest.h>

namespace brikal::event {
namespace {

TEST(FlagSignalTest, PostsMergeIntoOneWakeUntilTaken) {
  ChangeSignal s;
  int wakes = 0;
  s.SetWake([&] { ++wakes; });
  s.Post(Change::Playfield);
  s.Post(Change::Opponents);
  s.Post(Change::Playfield);
  EXPECT_EQ(wakes, 1);
  const auto taken = s.Take();
  EXPECT_TRUE(taken.Has(Change::Playfield));
  EXPECT_TRUE(taken.Has(Change::Opponents));
  EXPECT_FALSE(taken.Has(Change::Game));
  EXPECT_TRUE(s.Take().Empty());
  s.Post(Change::Game);  // the first post after a take wakes again
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(s.Take().Has(Change::Game));
}

TEST(FlagSignalTest, AValueOutsideTheFlagsCountsAsTheFirstKind) {
  ChangeSignal s;
  // 40 is past bit 31, so it sets bit 0, which is Game. No wake is set, and the post still counts.
  s.Post(static_cast<Change>(40));
  const auto taken = s.Take();
  EXPECT_TRUE(taken.Has(Change::Game));
  EXPECT_FALSE(taken.Has(Change::Playfield));
}

}  // namespace
}  // namespace brikal::event
