// Levels: how a bot plays at each, as one table (lookahead, evaluation, mistakes, pace).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bot/search.h"

namespace brikal::bot {

enum class Level : uint8_t { Easy, Normal, Hard };

struct LevelSettings {
  std::string_view name;
  int lookahead;        // pieces searched: 1 the current piece, 2 the next one too
  Weights weights;
  int mistakePercent;   // how often it takes one of the next-best placements instead
  int mistakeChoices;   // among how many of the best a mistake picks
  int thinkMs;          // from a new piece to its first press
  int paceMs;           // between presses
  Drop drop;
};

const LevelSettings& Settings(Level level);
// "easy", "normal" or "hard".
std::optional<Level> ParseLevel(std::string_view name);

// The name a computer player goes by, on servers and in practice alike: "Bot1-easy",
// "Bot2-norm", "Bot3-hard". A player's name is at most 10 characters without spaces, so
// "Bot 1" with its level in words cannot travel; this is the closest form a name keeps.
// Numbers up to 99 keep the whole level.
std::string BotName(int number, Level level);

// Published weight sets (see the choices notes for their sources).
extern const Weights kLeeWeights;
extern const Weights kDellacherieWeights;

}  // namespace brikal::bot
