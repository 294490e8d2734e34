// The SSH service's durations, with the record of the connections it hands to the lobby.
#pragma once

#include "base/timing.h"
#include "net/timing.h"

namespace brikal::server::ssh {

struct Timing {
  net::Timing conn = {};
  // A connection must have its client running within sshHandshake; a client whose session
  // dropped gets sshHangupGrace after SIGHUP before SIGKILL.
  Duration sshHandshake = seconds(20);
  Duration sshHangupGrace = seconds(2);

  bool operator==(const Timing&) const = default;
};

inline const Timing& DefaultTiming() { return DefaultsOf<Timing>(); }

}  // namespace brikal::server::ssh
