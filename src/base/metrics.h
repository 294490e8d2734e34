// Process-wide traffic counters read by the diagnostics pages: commands received by code and
// lines and bytes written, log lines dropped. Lock-free; any task may bump them.
#pragma once

#include <atomic>
#include <cstdint>

namespace brikal::metrics {

// Codes 0..16 have their own slot; every other code lands in the last one.
inline constexpr int kCommandSlots = 18;

struct Counters {
  std::atomic<int64_t> received[kCommandSlots]{};
  std::atomic<int64_t> linesWritten{0};
  std::atomic<int64_t> bytesWritten{0};
  std::atomic<int64_t> logLinesDropped{0};
};

inline Counters& Global() {
  static Counters c;
  return c;
}

inline void CommandReceived(int64_t code) {
  const int slot = (code >= 0 && code < kCommandSlots - 1) ? static_cast<int>(code) : kCommandSlots - 1;
  Global().received[slot].fetch_add(1, std::memory_order_relaxed);
}

inline void LineWritten(int64_t bytes) {
  Global().linesWritten.fetch_add(1, std::memory_order_relaxed);
  Global().bytesWritten.fetch_add(bytes, std::memory_order_relaxed);
}

inline void LogLineDropped() { Global().logLinesDropped.fetch_add(1, std::memory_order_relaxed); }

}  // namespace brikal::metrics
