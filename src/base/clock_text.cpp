// Local date and time formatting (thread-safe localtime_r).
#include "base/clock_text.h"

#include <ctime>

namespace brikal {
namespace {
std::string Format(std::chrono::system_clock::time_point t, const char* fmt) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);  // fmt is one of the literals below
#pragma GCC diagnostic pop
  return std::string(buf, n);
}
}  // namespace

std::string LocalDateTime(std::chrono::system_clock::time_point t) { return Format(t, "%Y-%m-%d %H:%M:%S"); }

}  // namespace brikal
