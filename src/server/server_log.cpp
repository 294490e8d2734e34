#include "server/server_log.h"

#include "base/metrics.h"

namespace brikal::server {

void LogLines::Post(std::string line) {
  if (TrySend(std::move(line))) return;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  metrics::LogLineDropped();
}

std::optional<std::string> LogLines::Next() {
  if (auto line = TryNext()) return line;
  return Recv();
}

std::optional<std::string> LogLines::TryNext() {
  if (auto line = TryRecv()) return line;
  if (const int64_t n = dropped_.exchange(0, std::memory_order_relaxed); n > 0) {
    return std::to_string(n) + " log lines dropped";
  }
  return std::nullopt;
}

}  // namespace brikal::server
