// One bot's solo run on the bot's own board.
#include "bot/simulate.h"

#include <algorithm>

#include "bot/bot.h"
#include "bot/combo.h"
#include "mino/bag.h"

namespace brikal::bot {

// Time here is only counted, never waited for: nowNs grows by each move's cost, and combos are
// judged against it.
SoloRun Simulate(Level level, int64_t seed, int64_t pieces, uint64_t botSeed) {
  SoloRun run;
  auto shapes = mino::Generate(4);
  if (!shapes) return run;
  auto bag = mino::NewBag(seed, *shapes, 10);
  Bot bot(level, botSeed);
  Board board;
  Combo combo;
  const LevelSettings& s = bot.settings();
  int64_t nowNs = 0;
  for (int64_t i = 0; i < pieces; ++i) {
    const mino::Mino current = bag->Take();
    // The combo is read as of the end of the thinking time.
    const auto plan = bot.Choose(board, current, bag->Next(), combo.Running(nowNs + int64_t{s.thinkMs} * 1000000));
    if (!plan) {
      run.toppedOut = true;  // the piece found no room to enter
      break;
    }
    const auto presses = static_cast<int64_t>(plan->actions.size());
    // Presses are paced by the gaps between them: thinkMs 300, paceMs 50 and 4 presses cost 300 +
    // 3 * 50 = 450 ms. The max keeps an empty plan from taking time off.
    nowNs += (int64_t{s.thinkMs} + int64_t{s.paceMs} * std::max<int64_t>(presses - 1, 0)) * 1000000;
    const Landing l = Land(board, plan->placement);
    board = l.after;
    ++run.pieces;
    if (l.lines > 0) {
      run.rows += l.lines;
      run.clears[std::min(l.lines, 4)] += 1;
      run.garbage += combo.Clear(l.lines, nowNs);
      run.longestCombo = std::max(run.longestCombo, combo.Running(nowNs));
    }
  }
  run.seconds = static_cast<double>(nowNs) / 1e9;
  return run;
}

}  // namespace brikal::bot
