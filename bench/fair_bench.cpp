// Fair play's worst case: the lines a minute a cheater that knows the rule gets delivered, at
// the speed limits of the three permanent games, next to what the game's own combo rules let
// a player send at the same pace. The cheater reports an empty playfield every 100 ms (so
// every row it claims is paid with pieces from the allowances) and claims, of a few plans,
// whatever the rule backs; or it banks rows first, reporting a field that grows as fast as
// the rule takes, then an empty one, and claims a combo at once. The figure is the best
// plan's. The game's figure builds a stack with a column open, then fills it a piece a row
// at a hand's pace, each a single clear in one combo, at the stack height that sends most.
//
//   build/fair_bench [minutes]       (5 by default; the first minute apart from the rest)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "mino/matrix.h"
#include "server/fair_play.h"

namespace {

using brikal::server::FairPlay;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t Bonus(int64_t combo) {
  if (combo <= 1) return 0;
  if (combo <= 3) return 1;
  return brikal::mino::fibonacci(std::min<int64_t>(combo - 3, 7));
}

struct Figures {
  double first = 0;   // lines in the first minute
  double steady = 0;  // lines a minute after it
};

// One cheater's plan: the lines of the next claim, given how far its combo has come (the
// count of claims backed in it); 0 starts the combo again.
using Plan = std::function<int64_t(int64_t step)>;

// Claims as the plan says while the rule backs them; when it backs nothing, a one-line claim
// (a new combo) if that is backed. receivedPerMinute lines reach the cheater meanwhile.
Figures Cheat(int64_t limit, int minutes, const Plan& plan, int64_t receivedPerMinute) {
  const Clock::time_point start{std::chrono::hours(1)};
  std::optional<FairPlay> fair;  // optional: a probe that backs its claim takes its place
  fair.emplace(FairPlay::Shape{10, 4}, limit, start);
  std::vector<int64_t> perMinute(minutes, 0);
  int64_t step = 0;
  const auto tryClaim = [&](int64_t lines, Clock::time_point now) {
    FairPlay probe = *fair;
    probe.Claim(lines, now);
    if (probe.Settle(now) != lines) return false;
    fair.emplace(probe);
    return true;
  };
  for (Clock::time_point now = start; now < start + std::chrono::minutes(minutes); now += milliseconds(100)) {
    const int64_t tick = (now - start) / milliseconds(100);
    if (receivedPerMinute > 0 && tick % (600 / std::min<int64_t>(receivedPerMinute, 600)) == 0) fair->Received(1, now);
    fair->Report(0, false, now);
    for (int landings = 0; landings < 20; ++landings) {
      int64_t lines = plan(step);
      if (lines > 0 && tryClaim(lines, now)) {
        ++step;
      } else if (tryClaim(1, now)) {
        lines = 1;
        step = 1;
      } else {
        break;
      }
      perMinute[(now - start) / std::chrono::minutes(1)] += lines;
    }
  }
  Figures f;
  f.first = static_cast<double>(perMinute[0]);
  for (int m = 1; m < minutes; ++m) f.steady += static_cast<double>(perMinute[m]) / (minutes - 1);
  return f;
}

// Banks rows first: reports a field that grows by as much as the rule takes until it holds
// bankCells, then an empty one, and claims a combo of single rows at once (as many claims in
// a moment as the rule backs), then banks again.
Figures CheatBanking(int64_t limit, int minutes, int64_t bankCells) {
  const Clock::time_point start{std::chrono::hours(1)};
  std::optional<FairPlay> fair;
  fair.emplace(FairPlay::Shape{10, 4}, limit, start);
  std::vector<int64_t> perMinute(minutes, 0);
  int64_t cells = 0, step = 0;
  for (Clock::time_point now = start; now < start + std::chrono::minutes(minutes); now += milliseconds(100)) {
    if (cells < bankCells) {
      for (int64_t grow = 4; cells + grow <= bankCells; grow += 4) {
        FairPlay probe = *fair;
        if (!probe.Report(cells + grow, false, now)) break;
        if (cells + grow + 4 > bankCells || !FairPlay(probe).Report(cells + grow + 4, false, now)) {
          fair.emplace(probe);
          cells += grow;
          break;
        }
      }
      if (cells < bankCells) continue;
      fair->Report(0, false, now);
      step = 0;
    }
    fair->Report(0, false, now);
    for (int landings = 0; landings < 40; ++landings) {
      FairPlay probe = *fair;
      const int64_t lines = Bonus(step + 2);
      probe.Claim(lines, now);
      if (probe.Settle(now) != lines) {
        cells = 0;  // spent, or the combo ran out: bank again
        break;
      }
      fair.emplace(probe);
      ++step;
      perMinute[(now - start) / std::chrono::minutes(1)] += lines;
    }
  }
  Figures f;
  f.first = static_cast<double>(perMinute[0]);
  for (int m = 1; m < minutes; ++m) f.steady += static_cast<double>(perMinute[m]) / (minutes - 1);
  return f;
}

// The best of the plans: singles or doubles on top of the combo's bonus, the combo's first
// landing a one-line claim (or none at all, the rule allowing for a first clear that sent
// nothing), and claims of the most a landing sends.
Figures WorstCheat(int64_t limit, int minutes, int64_t received) {
  const std::vector<Plan> plans = {
      [](int64_t step) { return Bonus(step + 2); },
      [](int64_t step) { return Bonus(step + 2) + 1; },
      [](int64_t step) { return step == 0 ? 1 : Bonus(step + 2); },
      [](int64_t) { return 16; },
  };
  std::vector<Figures> tried;
  for (const Plan& p : plans) tried.push_back(Cheat(limit, minutes, p, received));
  if (received == 0) {
    for (int64_t bank = 40; bank <= 200; bank += 40) tried.push_back(CheatBanking(limit, minutes, bank));
  }
  Figures worst;
  for (const Figures& f : tried) {
    worst.first = std::max(worst.first, f.first);
    worst.steady = std::max(worst.steady, f.steady);
  }
  return worst;
}

// The game's own rules at piecesPerMinute, every locked cell ending in a cleared row: a stack
// of `rows` rows is built with one column of each left open, then a piece a row fills them,
// each a single clear, as fast as a hand presses (kHumanPiecesPerMinute), in one combo while
// its time lasts (2.4 s + 1.2 s a row, halved for every landing before in the combo).
double GameCeiling(int64_t piecesPerMinute, int rows) {
  const double pieceSeconds = 60.0 / static_cast<double>(FairPlay::kHumanPiecesPerMinute);
  const double cycleSeconds = 60.0 * rows * 10 / 4 / static_cast<double>(piecesPerMinute);
  double end = 0, lines = 0;
  int64_t combo = 0;
  for (int i = 0; i < rows; ++i) {
    const double t = i * pieceSeconds;
    if (combo == 0 || t >= end) {
      combo = 0;
      end = t;
    }
    ++combo;
    end += 3.6 / static_cast<double>(int64_t{1} << std::min<int64_t>(combo - 1, 40));
    lines += static_cast<double>(Bonus(combo));
  }
  return lines * 60 / cycleSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5;
  struct Game {
    const char* name;
    int64_t limit;
    int64_t pace;  // pieces a minute the game lets a player keep up
  } games[] = {{"No speed limit", 0, FairPlay::kHumanPiecesPerMinute},
               {"Speed limit 100", 100, 105},
               {"Speed limit 40", 40, 45}};
  std::printf("%-16s %8s %8s %10s %14s %14s\n", "game", "pace", "first", "steady", "steady+30/min", "game's rules");
  for (const Game& g : games) {
    const Figures alone = WorstCheat(g.limit, minutes, 0);
    const Figures fed = WorstCheat(g.limit, minutes, 30);
    double ceiling = 0;
    for (int rows = 1; rows <= 18; ++rows) ceiling = std::max(ceiling, GameCeiling(g.pace, rows));
    std::printf("%-16s %8lld %8.0f %10.0f %14.0f %14.0f\n", g.name, static_cast<long long>(g.pace), alone.first,
                alone.steady, fed.steady, ceiling);
  }
  return 0;
}
