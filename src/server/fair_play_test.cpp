// FairPlay: which claims a seat's reports back, which reports are refused, and a fuzz of
// random report sequences.
#include "server/fair_play.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/saturate.h"

namespace brikal::server {
namespace {

using std::chrono::milliseconds;
using TimePoint = FairPlay::TimePoint;

struct Step {
  enum Kind { Report, Over, Claim, Receive, Wait, Settle } kind;
  int64_t n = 0;       // cells, lines or milliseconds
  int64_t want = -1;   // Report/Over: 1 accepted, 0 refused; Settle: the lines backed
};

constexpr Step::Kind R = Step::Report, O = Step::Over, C = Step::Claim, G = Step::Receive, W = Step::Wait,
                     S = Step::Settle;

// Eight rows shown cleared, then the claims of a combo of single rows that began with a
// single (which sends nothing), one every gapMs after a report, each backed as it comes, and
// at last a claim of the top bonus, 13 lines, with the answer `top` (13 or 0).
std::vector<Step> SinglesCombo(int64_t gapMs, int64_t top) {
  std::vector<Step> steps{{R, 80, 1}};
  for (int64_t lines : {1, 1, 1, 1, 2, 3, 5, 8}) {
    steps.insert(steps.end(), {{R, 0, 1}, {C, lines}, {S, 0, lines}, {W, gapMs}});
  }
  steps.insert(steps.end(), {{R, 0, 1}, {C, 13}, {S, 0, top}, {W, 2100}, {S, 0, 0}});
  return steps;
}

TEST(FairPlay, BacksWhatTheReportsShow) {
  const int64_t pastGrace = std::chrono::duration_cast<milliseconds>(FairPlay::kLimitGrace + FairPlay::kHold).count() + 100;
  struct Case {
    std::string name;
    int64_t limit;
    std::vector<Step> steps;
    int64_t dropped, refused;
  } cases[] = {
      {"two rows of 9 cleared by an I piece back one line", 0, {{R, 18, 1}, {W, 300}, {R, 0, 1}, {C, 1}, {S, 0, 1}}, 0, 0},
      {"once the pieces are spent, a claim waits for the report that shows its clear", 0,
       {{R, 80, 1}, {C, 1}, {S, 0, 0}, {W, 400}, {R, 62, 1}, {S, 0, 1}}, 0, 0},
      {"no report, no delivery: held, then dropped", 0, {{C, 1}, {S, 0, 0}, {W, 2100}, {S, 0, 0}}, 1, 0},
      {"more lines than one landing can send at its combo wait, then drop", 0,
       {{R, 18, 1}, {W, 300}, {R, 0, 1}, {C, 5}, {S, 0, 0}, {W, 2100}, {S, 0, 0}}, 1, 0},
      {"lines waiting to be cancelled raise the combo a landing can have", 0,
       {{R, 18, 1}, {G, 8}, {W, 300}, {R, 0, 1}, {C, 13}, {S, 0, 13}}, 0, 0},
      {"claims that follow a backed one in its combo earn its bonus", 0,
       {{R, 36, 1}, {W, 300}, {R, 0, 1}, {C, 2}, {C, 2}, {C, 1}, {S, 0, 5}}, 0, 0},
      {"the field growing faster than pieces can lock is refused", 40, {{W, pastGrace}, {R, 200, 0}}, 0, 1},
      {"just after the start, a report of the match before is refused but not counted", 40, {{R, 200, 0}}, 0, 0},
      {"game over taken back is refused", 0, {{W, 2100}, {O, 12, 1}, {R, 12, 0}}, 0, 1},
      {"risen garbage explains nine cells a line", 40, {{R, 0, 1}, {G, 10}, {W, 100}, {R, 90, 1}}, 0, 0},
      {"without the garbage the same report is refused", 40, {{R, 0, 1}, {W, pastGrace}, {R, 90, 0}}, 0, 1},
      {"the speed limit's allowance starts with what the limit allows by the end of its grace", 100,
       {{W, 2100}, {R, 100, 0}, {R, 68, 1}}, 0, 0},
      {"a combo kept up by a single every half second reaches the top bonus", 0, SinglesCombo(500, 13), 0, 0},
      {"a combo whose time ran out starts again: the top bonus is not there", 0, SinglesCombo(1400, 0), 1, 0},
      {"a refused report leaves the accounting where it was", 0,
       {{R, 18, 1}, {W, 2100}, {O, 0, 1}, {R, 0, 0}, {C, 1}, {S, 0, 1}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimePoint now{std::chrono::seconds(100)};
    FairPlay fair({10, 4}, c.limit, now);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::Report:
        case Step::Over:
          EXPECT_EQ(fair.Report(s.n, s.kind == Step::Over, now), s.want == 1);
          break;
        case Step::Claim: fair.Claim(s.n, now); break;
        case Step::Receive: fair.Received(s.n, now); break;
        case Step::Wait: now += milliseconds(s.n); break;
        case Step::Settle: EXPECT_EQ(fair.Settle(now), s.want); break;
      }
    }
    EXPECT_EQ(fair.Dropped(), c.dropped);
    EXPECT_EQ(fair.Refused(), c.refused);
  }
}

TEST(FairPlay, HeldClaimsAreBounded) {
  const TimePoint now{};
  FairPlay fair({10, 4}, 0, now);
  for (std::size_t i = 0; i < FairPlay::kMostHeld + 5; ++i) fair.Claim(16, now);
  EXPECT_EQ(fair.Settle(now), 0);
  EXPECT_EQ(fair.Dropped(), 5);
  EXPECT_EQ(fair.Settle(now + FairPlay::kHold + milliseconds(1)), 0);
  EXPECT_EQ(fair.Dropped(), static_cast<int64_t>(FairPlay::kMostHeld) + 5);
}

// Random reports, claims and deliveries, with extreme values among them: nothing is backed
// before the first accepted report, and the rows behind the lines backed never exceed what
// the pieces that can have been locked by the last report and the garbage received can
// have filled (each backed line needs a row at least, as the combo bonus never tops 13
// lines a row).
TEST(FairPlay, FuzzOfRandomReports) {
  std::mt19937_64 rng(20270102);
  const int64_t extremes[] = {0, -1, 1, 9, 10, 200, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()};
  int64_t everBacked = 0;
  for (int round = 0; round < 300; ++round) {
    const int64_t limit = std::array<int64_t, 4>{0, 40, 100, std::numeric_limits<int64_t>::max()}[round % 4];
    const TimePoint start{std::chrono::seconds(1000)};
    TimePoint now = start, lastReport{};
    FairPlay fair({10, 4}, limit, now);
    bool shown = false;
    int64_t backed = 0, received = 0;
    for (int step = 0; step < 400; ++step) {
      const auto pick = [&](int64_t lo, int64_t hi) {
        return rng() % 8 == 0 ? extremes[rng() % std::size(extremes)]
                              : lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
      };
      switch (rng() % 5) {
        case 0:
          if (fair.Report(pick(0, 240), rng() % 50 == 0, now)) {
            shown = true;
            lastReport = now;
          }
          break;
        case 1: fair.Claim(pick(1, 16), now); break;
        case 2: {
          const int64_t lines = pick(0, 6);
          fair.Received(lines, now);
          if (lines > 0) received = std::min<int64_t>(SatAdd(received, lines), 1 << 30);
          break;
        }
        case 3: now += milliseconds(pick(0, 3000) & 0xffff); break;
        default: {
          const int64_t lines = fair.Settle(now);
          ASSERT_GE(lines, 0);
          if (!shown) {
            ASSERT_EQ(lines, 0) << "backed before any report";
          }
          backed += lines;
          everBacked += lines;
          break;
        }
      }
      // Rows: at most a line's worth of claim per row (13 bonus lines a row at most, plus
      // 3 for a four-row clear: 16 lines need one row at least). Pieces: the human allowance.
      const int64_t us =
          shown ? std::chrono::duration_cast<std::chrono::microseconds>(lastReport - start).count() : 0;
      const int64_t pieces = 20 + us * FairPlay::kHumanPiecesPerMinute / 60'000'000 + 1;
      const int64_t cells = pieces * 4 + received * 9;
      ASSERT_LE(backed, 16 * (cells / 10 + 1)) << "round " << round << " step " << step;
    }
  }
  EXPECT_GT(everBacked, 0) << "the sequences reach the backing at all";
}

}  // namespace
}  // namespace brikal::server
