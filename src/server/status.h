// Status: the page at "/" of the diagnostics address, for an operator at a glance: the games
// and their players, the totals, and a chart of players, running matches and CPU over the last
// hour, sampled here every kStatusPeriod. Plain HTML with the chart as inline SVG, no script
// and nothing fetched from elsewhere; the page reloads itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "base/mutex.h"
#include "base/task.h"

namespace brikal::server {

class Server;
class Operator;

inline constexpr auto kStatusPeriod = std::chrono::seconds(10);
inline constexpr auto kStatusSpan = std::chrono::hours(1);

class Status {
 public:
  // Samples server and op now and then every kStatusPeriod on a task of its own.
  Status(Server& server, Operator& op);
  ~Status();  // stops the task
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // The page as it stands.
  std::string Page() BRIKAL_EXCLUDES(mu_);
  // Takes one sample now (the task's work).
  void Sample() BRIKAL_EXCLUDES(mu_);

  struct Point {
    int64_t unixSeconds = 0;
    int64_t players = 0;
    int64_t matches = 0;   // matches running
    double cpuPercent = 0;  // of one core, since the sample before
  };

 private:
  Server& server_;
  Operator& op_;
  Mutex mu_;
  std::deque<Point> points_ BRIKAL_GUARDED_BY(mu_);  // oldest first, kStatusSpan at most
  double lastCpu_ BRIKAL_GUARDED_BY(mu_) = -1;        // process CPU seconds at the last sample
  std::chrono::steady_clock::time_point lastAt_ BRIKAL_GUARDED_BY(mu_){};
  Task task_;
};

// The chart of points as an SVG element, width by height pixels: three lines over the hour
// that ends at the last point, each scaled to its own highest value.
std::string StatusChart(const std::deque<Status::Point>& points, int width, int height);

// text with &, <, >, " and ' written as HTML entities.
std::string HTMLText(const std::string& text);

}  // namespace brikal::server
