// A connection's durations: keep-alive, deadlines, dialling and fault reports.
#pragma once

#include "base/timing.h"

namespace brikal::net {

struct Timing {
  Duration keepAlive = seconds(7);
  // A keep-alive line waits this long (at most half the period) for another line to leave
  // with: longer than a pass, so a player in a match never pays a send for one.
  Duration keepAliveHold = seconds(1);
  Duration readDeadline = seconds(30);
  Duration writeDeadline = seconds(30);
  Duration dialTimeout = seconds(30);
  Duration dialRetry = milliseconds(250);
  int dialAttempts = 27;
  // A connection reports faults of its peer's input (unknown commands) at most this often.
  Duration faultLog = seconds(60);

  bool operator==(const Timing&) const = default;
};

inline const Timing& DefaultTiming() { return DefaultsOf<Timing>(); }

}  // namespace brikal::net
