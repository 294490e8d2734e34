// The playfield's durations: landing, garbage and speed.
#pragma once

#include "base/timing.h"

namespace brikal::mino {

struct Timing {
  Duration lockDelay = milliseconds(500);
  Duration lockCheck = milliseconds(100);
  Duration garbageDelay = milliseconds(1500);  // announced garbage waits this long
  Duration garbageRise = milliseconds(500);    // then rises one line per period
  Duration speedWindow = seconds(120);

  bool operator==(const Timing&) const = default;
};

inline const Timing& DefaultTiming() { return DefaultsOf<Timing>(); }

}  // namespace brikal::mino
