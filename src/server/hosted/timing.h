// The hosted sessions' durations (SSH and the web alike), with the record of the connections
// their clients open to the lobby.
#pragma once

#include "base/timing.h"
#include "net/timing.h"

namespace brikal::server::hosted {

struct Timing {
  net::Timing conn = {};
  // A connection must have its client running within handshake; a client whose session
  // dropped gets hangupGrace after SIGHUP before SIGKILL; a peer that takes none of the
  // client's output for writeDeadline is closed.
  Duration handshake = seconds(10);
  Duration hangupGrace = seconds(2);
  Duration writeDeadline = seconds(30);

  bool operator==(const Timing&) const = default;
};

inline const Timing& DefaultTiming() { return DefaultsOf<Timing>(); }

}  // namespace brikal::server::hosted
