// A game's durations, the same on both ends: gravity, and its playfields' own.
#pragma once

#include "base/timing.h"
#include "mino/timing.h"

namespace brikal::game {

struct Timing {
  mino::Timing playfield = {};
  Duration fallTime = milliseconds(850);  // gravity, matrix sending, distribution pass
};

inline const Timing& DefaultTiming() { return DefaultsOf<Timing>(); }

}  // namespace brikal::game
