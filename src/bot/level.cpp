// The level table and the published weight sets it draws on.
#include "bot/level.h"

#include <array>

namespace brikal::bot {

// Aggregate height, complete lines, holes and bumpiness, tuned by a genetic search.
const Weights kLeeWeights = [] {
  Weights w;
  w.aggregateHeight = -0.510066;
  w.lines = 0.760666;
  w.holes = -0.35663;
  w.bumpiness = -0.184483;
  return w;
}();

// Landing height, eroded piece cells, row and column transitions, holes and wells, by hand.
const Weights kDellacherieWeights = [] {
  Weights w;
  w.landingHeight = -1;
  w.eroded = 1;
  w.rowTransitions = -1;
  w.columnTransitions = -1;
  w.holes = -4;
  w.wells = -1;
  return w;
}();

namespace {

Weights withGarbage(Weights w, double garbage) {
  w.garbage = garbage;
  return w;
}

const std::array<LevelSettings, 3>& table() {
  static const std::array<LevelSettings, 3> t{{
      {"easy", 1, kLeeWeights, 10, 3, 600, 160, Drop::Soft},
      {"normal", 2, kDellacherieWeights, 0, 1, 250, 110, Drop::Hard},
      {"hard", 2, withGarbage(kDellacherieWeights, 2), 0, 1, 120, 60, Drop::Hard},
  }};
  return t;
}

}  // namespace

const LevelSettings& Settings(Level level) { return table()[static_cast<std::size_t>(level)]; }

std::string BotName(int number, Level level) {
  return "Bot" + std::to_string(number) + "-" + std::string(Settings(level).name.substr(0, 4));
}

std::optional<Level> ParseLevel(std::string_view name) {
  for (std::size_t i = 0; i < table().size(); ++i) {
    if (table()[i].name == name) return static_cast<Level>(i);
  }
  return std::nullopt;
}

}  // namespace brikal::bot
