// The SSH service's durations: those of every hosted session.
#pragma once

#include "server/hosted/timing.h"

namespace brikal::server::ssh {

using hosted::Timing;
using hosted::DefaultTiming;

}  // namespace brikal::server::ssh
