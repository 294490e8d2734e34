// Bot: a computer player's choices. Given the board, the piece that has just spawned and the
// one after it, it picks a placement by its level's search and evaluation and gives the
// presses that reach it. Deterministic for a seed; one owner, no lock. A plan's placement
// points into the bot's shapes, so it is read while the bot lives.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bot/board.h"
#include "bot/level.h"
#include "bot/search.h"
#include "bot/shape.h"
#include "mino/mino.h"

namespace brikal::bot {

struct Plan {
  Placement placement;
  std::vector<Action> actions;
  double score = 0;
  int lines = 0;  // rows the placement clears
};

class Bot {
 public:
  explicit Bot(Level level, uint64_t seed = 1);
  Bot(const LevelSettings& settings, uint64_t seed);

  // The plan for current standing unturned at from (its spawn when empty); next may be empty.
  // combo is the running combo a clear by this piece would join (0: none). Empty when the
  // piece has no placement (it cannot stand there, or the shape does not fit the board).
  std::optional<Plan> Choose(const Board& b, const mino::Mino& current, const mino::Mino& next, int64_t combo,
                             std::optional<std::array<int, 2>> from = {});
  const LevelSettings& settings() const { return settings_; }

 private:
  const Shape* shape(const mino::Mino& m, int width);
  // The best the next piece can do on b (its placement's terms and the board after it).
  double bestNext(const Board& b, const Shape& next, int64_t combo);
  // Which of the ranked placements to take: the best, or now and then one just below it.
  int pick(const std::vector<double>& scores);

  LevelSettings settings_;
  std::mt19937_64 random_;
  std::map<std::string, Shape> shapes_;  // by the cells' text
  Placements scratch_;                   // the next piece's placements, reused
};

// Returned for a placement after which the next piece cannot enter: below any other.
inline constexpr double kToppedOut = -1e9;

}  // namespace brikal::bot
