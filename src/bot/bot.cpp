// The bot's choice: search, score, rank, and now and then a mistake.
#include "bot/bot.h"

#include <algorithm>
#include <numeric>

#include "bot/combo.h"
#include "mino/bag.h"

namespace brikal::bot {

// Picks a placement by trying every one Reach finds for the current piece, scoring its landing and
// adding either the best follow-up with the next piece or a measure of the board left. Choose
// drives this and pick turns the scores into one index. Calls change the shape cache, scratch_ and
// the random state without a lock, so threads must not share a Bot unguarded.
Bot::Bot(Level level, uint64_t seed) : Bot(Settings(level), seed) {}

Bot::Bot(const LevelSettings& settings, uint64_t seed) : settings_(settings), random_(seed) {}

const Shape* Bot::shape(const mino::Mino& m, int width) {
  if (m.empty()) return nullptr;
  const std::string key = m.String() + "/" + std::to_string(width);
  auto it = shapes_.find(key);
  if (it == shapes_.end()) {
    auto made = Shape::Make(m, width);
    if (!made) return nullptr;
    it = shapes_.emplace(key, *made).first;
  }
  return &it->second;
}

double Bot::bestNext(const Board& b, const Shape& next, int64_t combo) {
  const auto at = next.SpawnAt(b);
  if (!at) return kToppedOut;
  // Overwrites scratch_ on each call, which is why Choose keeps the placements it is looping over
  // in a local.
  Reach(b, next, (*at)[0], (*at)[1], scratch_);
  double best = kToppedOut;
  for (int i = 0; i < scratch_.count; ++i) {
    const Landing l = Land(b, scratch_.list[static_cast<std::size_t>(i)]);
    const int64_t g = l.lines > 0 ? Combo::Sent(l.lines, combo + 1) : 0;
    const double s = Score(settings_.weights, l, static_cast<int>(g)) + Score(settings_.weights, Measure(l.after));
    best = std::max(best, s);
  }
  return best;
}

// Needs at least one score; Choose returns before this when nothing is reachable. Equal scores
// keep their placement order.
int Bot::pick(const std::vector<double>& scores) {
  std::vector<int> order(scores.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[static_cast<std::size_t>(a)] > scores[static_cast<std::size_t>(b)]; });
  // With mistakePercent 25, draws 0 to 24 go on to the mistake and 25 to 99 take the best.
  if (settings_.mistakePercent <= 0 || mino::UniformBelow(random_, 100) >= static_cast<uint64_t>(settings_.mistakePercent)) {
    return order[0];
  }
  // A mistake: any of the few best that does not lose at once.
  int choices = 1;
  // A losing score is kToppedOut plus ordinary terms, so the cut is at half of it. The best stays
  // among the choices.
  while (choices < settings_.mistakeChoices && choices < static_cast<int>(order.size()) &&
         scores[static_cast<std::size_t>(order[static_cast<std::size_t>(choices)])] > kToppedOut / 2) {
    ++choices;
  }
  return order[mino::UniformBelow(random_, static_cast<uint64_t>(choices))];
}

std::optional<Plan> Bot::Choose(const Board& b, const mino::Mino& current, const mino::Mino& next, int64_t combo,
                                std::optional<std::array<int, 2>> from) {
  const Shape* now = shape(current, b.Width());
  if (!now) return std::nullopt;
  // now is still used after this call may insert into shapes_, so that container must keep its
  // elements in place.
  const Shape* after = shape(next, b.Width());
  if (!from) from = now->SpawnAt(b);
  if (!from) return std::nullopt;
  Placements mine;
  Reach(b, *now, (*from)[0], (*from)[1], mine);
  if (mine.count == 0) return std::nullopt;
  std::vector<double> scores(static_cast<std::size_t>(mine.count));
  for (int i = 0; i < mine.count; ++i) {
    const Landing l = Land(b, mine.list[static_cast<std::size_t>(i)]);
    const int64_t g = l.lines > 0 ? Combo::Sent(l.lines, combo + 1) : 0;
    double s = Score(settings_.weights, l, static_cast<int>(g));
    if (after && settings_.lookahead >= 2) {
      // From combo 2, a clear here scores with 3 and a clear by the next piece with 4.
      s += bestNext(l.after, *after, l.lines > 0 ? combo + 1 : combo);
    } else {
      s += Score(settings_.weights, Measure(l.after));
      if (after && !after->SpawnAt(l.after)) s += kToppedOut;
    }
    scores[static_cast<std::size_t>(i)] = s;
  }
  const int chosen = pick(scores);
  Plan plan;
  plan.placement = mine.list[static_cast<std::size_t>(chosen)];
  plan.actions = Actions(plan.placement, settings_.drop);
  plan.score = scores[static_cast<std::size_t>(chosen)];
  plan.lines = Land(b, plan.placement).lines;
  return plan;
}

}  // namespace brikal::bot
