/*
 * Queues log lines without making their writers wait, and joins the server's metric families into
 * one list; a line that finds no room counts twice, once towards its queue's next summary and once
 * in a process-wide counter for the metrics.
 */
#include "server/server_log.h"

#include "net/metrics.h"
#include "server/fair_play.h"
#include "server/server_metrics.h"

namespace brikal::server {
namespace {

metrics::Counter& LogLinesDropped() {
  static metrics::Counter c;
  return c;
}

}  // namespace

void LogLines::Post(std::string line) {
  if (TrySend(std::move(line))) return;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  LogLinesDropped().Add();
}

std::optional<std::string> LogLines::Next() {
  if (auto line = TryNext()) return line;
  return Recv();
}

std::optional<std::string> LogLines::TryNext() {
  if (auto line = TryRecv()) return line;
  // Taking and zeroing the count in one step loses no drop: one that lands just after it goes into
  // the next summary.
  if (const int64_t n = dropped_.exchange(0, std::memory_order_relaxed); n > 0) {
    return std::to_string(n) + " log lines dropped";
  }
  return std::nullopt;
}

std::vector<metrics::Family> ServerCounters() {
  std::vector<metrics::Family> all = net::TrafficFamilies();
  all.push_back({"brikal_log_lines_dropped_total", "Server log lines dropped while the log was stuck.", "",
                 {{"", LogLinesDropped().Value()}}});
  for (metrics::Family& f : FairPlayFamilies()) all.push_back(std::move(f));
  for (metrics::Family& f : counters::Families()) all.push_back(std::move(f));
  return all;
}

}  // namespace brikal::server
