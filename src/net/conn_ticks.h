// Steady-clock instants as the connection keeps them in plain and atomic integers.
#pragma once

#include <chrono>
#include <cstdint>

namespace brikal::net::conn_ticks {

using Clock = std::chrono::steady_clock;

inline int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
inline Clock::time_point fromTicks(int64_t t) { return Clock::time_point(Clock::duration(t)); }

}  // namespace brikal::net::conn_ticks
