// The client's durations, with the practice server's record; that record's connection and
// game durations are also those of every game the client joins, as both ends must agree.
#pragma once

#include "base/timing.h"
#include "server/timing.h"

namespace brikal::client {

struct Timing {
  server::Timing server = {};
  Duration titleStep = milliseconds(850);
  Duration listingWait = seconds(10);
};

inline const Timing& DefaultTiming() { return DefaultsOf<Timing>(); }

}  // namespace brikal::client
