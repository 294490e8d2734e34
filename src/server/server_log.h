// The server log: a bounded queue of lines that writers never wait on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/metrics.h"

namespace brikal::server {

// Room for bursts, so that lines are dropped only when the log's reader is stuck.
inline constexpr std::size_t kServerLogQueue = 1024;

// A line that finds the queue full is dropped and counted; the reader reports the count
// once it has caught up.
class LogLines : public Chan<std::string> {
 public:
  using Chan::Chan;
  // Queues the line, or drops and counts it when the queue is full. Never waits.
  void Post(std::string line);
  // The next line, waiting for one; "%d log lines dropped" first when lines were dropped
  // and the queue has drained since. Empty once closed and drained.
  std::optional<std::string> Next();
  // The same without waiting: nothing when no line is queued and none was dropped.
  std::optional<std::string> TryNext();

 private:
  std::atomic<int64_t> dropped_{0};
};

// The server's counters as the diagnostics pages print them: the connections' traffic, the
// log lines every LogLines of the process dropped, the fair-play counters, then the server's
// own (server_metrics.h).
std::vector<metrics::Family> ServerCounters();

}  // namespace brikal::server
