// Small helpers shared by the load generator and the floor loop: clocks, option parsing,
// percentiles and a process's CPU, memory and thread figures from /proc.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace brikal::load {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sleeps until the steady clock (NowNs) reads at least t.
inline void SleepUntil(int64_t t) {
  const timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Binds a TCP socket, before it connects, to address k of the loopback block 127.block.x.y
// (250 a row, never .0): a run's connections spread over many source addresses, so that no
// address runs out of ports to connect from and a server's per-address limits see many. The
// port is picked at connect. On failure the socket keeps the default source.
inline void BindLoopbackSource(int fd, uint32_t block, uint32_t k) {
  const int one = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | (block << 16) | ((k / 250) << 8) | (k % 250 + 1));
  bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

inline int64_t UnixNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline int64_t ThreadCpuNs(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The value at fraction q (0..1) of sorted values, nearest rank; 0 for none.
template <typename T>
double Percentile(const std::vector<T>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
  return static_cast<double>(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]);
}

// What /proc tells about a process.
struct ProcSample {
  bool ok = false;
  int64_t cpuTicks = 0;  // user + system
  int64_t rssKiB = 0;
  int64_t hwmKiB = 0;  // peak resident size
  int64_t threads = 0;
};

// The whole of a small file, empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

inline ProcSample ReadProc(int pid) {
  ProcSample s;
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name is in parentheses and may hold spaces: fields count from the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return s;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) s.cpuTicks += std::strtoll(f.c_str(), nullptr, 10);
  }
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    auto value = [&](const char* key, int64_t& out) {
      const std::string k = key;
      if (line.compare(0, k.size(), k) == 0) out = std::strtoll(line.c_str() + k.size(), nullptr, 10);
    };
    value("VmRSS:", s.rssKiB);
    value("VmHWM:", s.hwmKiB);
    value("Threads:", s.threads);
  }
  s.ok = true;
  return s;
}

// Context switches (voluntary and involuntary) summed over every thread of the process.
inline int64_t ContextSwitches(int pid) {
  int64_t total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream status(ReadFile(dir + "/" + e->d_name + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      const auto colon = line.find("ctxt_switches:");
      if (colon != std::string::npos) total += std::strtoll(line.c_str() + colon + 14, nullptr, 10);
    }
  }
  closedir(d);
  return total;
}

inline double TicksToSeconds(int64_t ticks) {
  static const long hz = sysconf(_SC_CLK_TCK);
  return static_cast<double>(ticks) / static_cast<double>(hz > 0 ? hz : 100);
}

// Raises the open-file limit to at least want (up to the hard limit); false when short.
inline bool RaiseFileLimit(rlim_t want) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur >= want) return true;
  r.rlim_cur = std::min(want, r.rlim_max);
  setrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_cur >= want;
}

// "--name value" options; flags without a value are not used by these tools.
class Args {
 public:
  Args(int argc, char** argv) : argv_(argv + 1, argv + argc) {}
  std::string Text(const std::string& name, std::string fallback) const {
    for (std::size_t i = 0; i + 1 < argv_.size(); ++i) {
      if (argv_[i] == "--" + name) return argv_[i + 1];
    }
    return fallback;
  }
  double Number(const std::string& name, double fallback) const {
    const std::string t = Text(name, "");
    if (t.empty()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0') {
      std::fprintf(stderr, "bad value for --%s: %s\n", name.c_str(), t.c_str());
      std::exit(2);
    }
    return v;
  }
  bool Has(const std::string& name) const {
    return std::find(argv_.begin(), argv_.end(), "--" + name) != argv_.end();
  }

 private:
  std::vector<std::string> argv_;
};

}  // namespace brikal::load
