// Simulate: a bot alone on an empty field, dealt from a seeded bag of the game's shapes, with
// the game's line clears and combo rules and the level's pace as its clock. For tests and
// the figures in the notes.
#pragma once

#include <cstdint>

#include "bot/level.h"

namespace brikal::bot {

struct SoloRun {
  int64_t pieces = 0;     // placed before topping out (or all of them)
  bool toppedOut = false;
  int64_t rows = 0;       // cleared
  int64_t garbage = 0;    // the lines those clears would send
  int64_t clears[5] = {};  // landings that cleared 1, 2, 3 and 4 rows (index 0 unused)
  int64_t longestCombo = 0;
  double seconds = 0;     // play time at the level's pace

  double RowsPer100() const { return pieces > 0 ? 100.0 * static_cast<double>(rows) / static_cast<double>(pieces) : 0; }
  double PiecesPerMinute() const { return seconds > 0 ? 60.0 * static_cast<double>(pieces) / seconds : 0; }
};

// Plays up to pieces pieces of rank 4 dealt with seed; the bot's own choices use botSeed.
SoloRun Simulate(Level level, int64_t seed, int64_t pieces, uint64_t botSeed = 1);

}  // namespace brikal::bot
