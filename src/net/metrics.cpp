// The traffic counters and their printed families.
#include "net/metrics.h"

#include <string>

namespace brikal::net {

// The static is built once, on the first call, even when threads race to it.
Traffic& TrafficCounters() {
  static Traffic t;
  return t;
}

std::vector<metrics::Family> TrafficFamilies() {
  const Traffic& t = TrafficCounters();
  metrics::Family commands{"brikal_commands_received_total", "Commands received, by command.", "command", {}};
  for (int slot = 0; slot < kCommandSlots; ++slot) {
    const int64_t n = t.received[slot].Value();
    // A code not yet received gives no sample, so a missing label means 0.
    if (n == 0) continue;
    // The last slot's index equals kCommandCount, which names no command: String would give the
    // bare number, so the label is set here.
    commands.samples.push_back(
        {slot == kCommandSlots - 1 ? std::string("other") : wire::String(static_cast<wire::Command>(slot)), n});
  }
  return {std::move(commands),
          {"brikal_lines_written_total", "Command lines written.", "", {{"", t.linesWritten.Value()}}},
          {"brikal_bytes_written_total", "Bytes of command lines written.", "", {{"", t.bytesWritten.Value()}}},
          {"brikal_bytes_read_total", "Bytes read from player connections.", "", {{"", t.bytesRead.Value()}}}};
}

}  // namespace brikal::net
