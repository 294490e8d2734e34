// The connections' traffic counters: commands received by code, lines and bytes written, bytes
// read.
#pragma once

#include <cstdint>
#include <vector>

#include "base/metrics.h"
#include "wire/command.h"

namespace brikal::net {

// Every code of the command set has its slot; every other code lands in the last one.
inline constexpr int kCommandSlots = static_cast<int>(wire::kCommandCount) + 1;

struct Traffic {
  metrics::Counter received[kCommandSlots];
  metrics::Counter linesWritten;
  metrics::Counter bytesWritten;
  metrics::Counter bytesRead;
};

// The process's one record.
Traffic& TrafficCounters();

inline void CommandReceived(int64_t code) {
  const int slot = (code >= 0 && code < kCommandSlots - 1) ? static_cast<int>(code) : kCommandSlots - 1;
  TrafficCounters().received[slot].Add();
}

inline void LineWritten(int64_t bytes) {
  TrafficCounters().linesWritten.Add();
  TrafficCounters().bytesWritten.Add(bytes);
}

// The traffic as the diagnostics pages print it: the commands received by name (those
// outside the set as "other"), then the lines and bytes written and the bytes read.
std::vector<metrics::Family> TrafficFamilies();

}  // namespace brikal::net
