// process_* from /proc/self/stat, /proc/stat, /proc/self/fd and the descriptor limit.
#include "base/process_metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brikal::metrics {

namespace {

// The fields of /proc/self/stat after the command name (which may hold spaces), from field 3.
std::vector<std::string> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searches for the last parenthesis because the name may contain one too: "7 (a) b) S 1" gives
  // "S" and "1". An unreadable file gives no fields, and Field then answers 0.
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// Takes the number as proc(5) counts it, so 14 reads fields[11]. A missing, non-numeric or
// overflowing field gives 0 rather than an exception.
int64_t Field(const std::vector<std::string>& fields, std::size_t number) {
  const std::size_t i = number - 3;  // fields[0] is field 3 (the state)
  if (i >= fields.size()) return 0;
  try {
    return std::stoll(fields[i]);
  } catch (...) {
    return 0;
  }
}

// The machine's boot time in seconds since the epoch.
int64_t BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      int64_t t = 0;
      in >> t;
      return t;
    }
    // Drops the rest of the line, so that key is always the first word of one.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

int64_t OpenDescriptors() {
  std::error_code ec;
  int64_t n = 0;
  // The error_code overloads end the count on a failure instead of throwing.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n > 0 ? n - 1 : 0;  // less the one the listing itself holds open
}

// A plain family: no label name, and a single sample with an empty label value.
Family One(const char* name, const char* help, const char* type, int64_t value, int decimals = 0) {
  Family f{name, help, "", {{"", value}}};
  f.type = type;
  f.decimals = decimals;
  return f;
}

}  // namespace

std::vector<Family> ProcessFamilies() {
  const std::vector<std::string> stat = StatFields();
  // The fallbacks also keep a failed sysconf, which returns -1, out of the division and the
  // product below.
  const int64_t ticks = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  const int64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
  // Multiplied by 1000 before the division to keep the fraction: 250 ticks at 100 a second become
  // 2500, which 3 decimals make 2.500 seconds.
  const int64_t cpuTicks = Field(stat, 14) + Field(stat, 15);  // utime + stime
  rlimit rl{};
  // An unlimited or unreadable limit is reported as 0.
  const int64_t maxFds = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? int64_t(rl.rlim_cur) : 0;
  // Field 23 is in bytes already, while 24 counts pages. Field 22 counts ticks since boot: 5000 at
  // 100 a second puts the start 50 seconds after BootTime.
  return {
      One("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", "counter",
          cpuTicks * 1000 / ticks, 3),
      One("process_open_fds", "Number of open file descriptors.", "gauge", OpenDescriptors()),
      One("process_max_fds", "Maximum number of open file descriptors.", "gauge", maxFds),
      One("process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge", Field(stat, 23)),
      One("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge", Field(stat, 24) * page),
      One("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", "gauge",
          BootTime() + Field(stat, 22) / ticks),
  };
}

}  // namespace brikal::metrics
