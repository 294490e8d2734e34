// Each level alone on an empty field for 1,000 pieces of a seeded bag: its figures, and loose
// floors under them.
#include <gtest/gtest.h>

#include <cstdio>

#include "bot/simulate.h"

namespace brikal::bot {
namespace {

struct Floor {
  Level level;
  int64_t pieces;  // placed at least
  double rowsPer100;
  int64_t garbage;
};

TEST(SimulateTest, EachLevelOverAThousandPieces) {
  const Floor floors[] = {
      {Level::Easy, 200, 30, 0},
      {Level::Normal, 1000, 38, 1},
      {Level::Hard, 1000, 38, 1},
  };
  for (const Floor& f : floors) {
    const LevelSettings& s = Settings(f.level);
    SCOPED_TRACE(s.name);
    const SoloRun r = Simulate(f.level, 7, 1000);
    std::printf("%-6s pieces %4lld%s, rows/100 %.1f, garbage %lld, clears 1:%lld 2:%lld 3:%lld 4:%lld, combo %lld, %.0f pieces/min\n",
                std::string(s.name).c_str(), static_cast<long long>(r.pieces), r.toppedOut ? " (topped out)" : "",
                r.RowsPer100(), static_cast<long long>(r.garbage), static_cast<long long>(r.clears[1]),
                static_cast<long long>(r.clears[2]), static_cast<long long>(r.clears[3]),
                static_cast<long long>(r.clears[4]), static_cast<long long>(r.longestCombo), r.PiecesPerMinute());
    EXPECT_GE(r.pieces, f.pieces);
    EXPECT_GE(r.RowsPer100(), f.rowsPer100);
    EXPECT_GE(r.garbage, f.garbage);
    if (f.pieces == 1000) {
      EXPECT_FALSE(r.toppedOut);
    }
  }
}

}  // namespace
}  // namespace brikal::bot
