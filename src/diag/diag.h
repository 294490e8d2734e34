// Diagnostics over HTTP for both programs: an index, runtime figures as JSON, a CPU profile
// and Prometheus metrics. Started only when a debug address is given. GET and HEAD only, no
// request bodies; a request is at most 64 KiB and must arrive within 5 s.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/metrics.h"
#include "base/result.h"

namespace brikal::diag {

// Figures the owning program knows about; the diagnostics unit adds process figures itself.
struct Figures {
  int64_t games = 0;
  int64_t players = 0;
  int64_t connections = 0;
};

struct Sources {
  std::function<Figures()> figures;                         // may be empty: all zero
  std::function<std::vector<metrics::Family>()> counters;  // may be empty: none
  std::function<std::string()> page;  // the HTML page at "/"; may be empty: none
};

class DebugServer {
 public:
  // Binds to address ("host:port", "[v6]:port", or ":port" for the loopback interface; port 0
  // picks a free one) and serves on tasks of its own. A bind failure is the error "failed to
  // listen on %s: %s". Should the serving loop end on its own later, the process stops with a
  // fatal error.
  static Result<std::unique_ptr<DebugServer>> Start(const std::string& address, Sources sources);
  ~DebugServer();
  DebugServer(const DebugServer&) = delete;
  DebugServer& operator=(const DebugServer&) = delete;

  int Port() const;
  // Stops serving and wakes a running profile request. Idempotent.
  void Stop();

  struct Impl;

 private:
  explicit DebugServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process has one CPU profiler: these guard it for the HTTP page and the client's
// chat command alike. StartCPUProfile fails while a profile is running.
Status StartCPUProfile(const std::string& path);
// Ends the running profile, if any; false when none was running.
bool StopCPUProfile();

// Process figures from /proc: thread count and resident memory in bytes (0 when unknown).
int64_t ThreadCount();
int64_t ResidentBytes();

}  // namespace brikal::diag
