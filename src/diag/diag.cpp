// The diagnostics HTTP server (cpp-httplib) and the process-wide CPU profiler guard
// (gperftools). The only unit that includes the HTTP library.
#include "diag/diag.h"

#include <gperftools/profiler.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <cstring>
#include <cerrno>

#include "base/fatal.h"
#include "base/metrics.h"
#include "base/task.h"

namespace brikal::diag {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kDefaultProfileSeconds = 30;
constexpr int64_t kMaxProfileSeconds = 300;
constexpr int kPoolThreads = 4;

std::mutex profileMu;
bool profiling = false;  // guarded by profileMu

struct HostPort {
  std::string host;
  int port = 0;
};

Result<HostPort> SplitAddress(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return Error{"missing port in address"};
  HostPort hp;
  hp.host = address.substr(0, colon);
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  if (hp.host.empty()) hp.host = "0.0.0.0";
  const std::string port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return Error{"invalid port \"" + port + "\""};
  }
  hp.port = std::stoi(port);
  if (hp.port > 65535) return Error{"invalid port \"" + port + "\""};
  return hp;
}

int64_t ProfileSeconds(const httplib::Request& req) {
  if (!req.has_param("seconds")) return kDefaultProfileSeconds;
  const std::string v = req.get_param_value("seconds");
  if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int64_t n = std::stoll(v);
  if (n < 1) return 1;
  return n > kMaxProfileSeconds ? kMaxProfileSeconds : n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Metric(std::string& out, const char* name, const char* type, const char* help, int64_t value) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
  out += name;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

// Label values are command names of our own; escape anyway so the format stays valid.
std::string LabelValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

struct DebugServer::Impl {
  Sources sources;
  std::string address;
  Clock::time_point started = Clock::now();
  httplib::Server http;
  int port = 0;
  Task serve;
  std::atomic<bool> stopping{false};
  std::atomic<bool> finished{false};
  std::mutex mu;
  std::condition_variable wake;  // ends a profile request early when stopping

  Figures Current() const { return sources.figures ? sources.figures() : Figures{}; }

  std::string Vars() const {
    const Figures f = Current();
    const auto up = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::string s = "{";
    s += "\"uptime_seconds\":" + std::to_string(up);
    s += ",\"games\":" + std::to_string(f.games);
    s += ",\"players\":" + std::to_string(f.players);
    s += ",\"connections\":" + std::to_string(f.connections);
    s += ",\"threads\":" + std::to_string(ThreadCount());
    s += ",\"resident_bytes\":" + std::to_string(ResidentBytes());
    s += "}\n";
    return s;
  }

  std::string Prometheus() const {
    const Figures f = Current();
    auto& c = metrics::Global();
    std::string out;
    Metric(out, "brikal_games", "gauge", "Games the lobby knows.", f.games);
    Metric(out, "brikal_players", "gauge", "Players in all games.", f.players);
    Metric(out, "brikal_open_connections", "gauge", "Open player connections.", f.connections);
    out += "# HELP brikal_commands_received_total Commands received, by command.\n";
    out += "# TYPE brikal_commands_received_total counter\n";
    for (int code = 0; code < metrics::kCommandSlots; ++code) {
      const int64_t n = c.received[code].load(std::memory_order_relaxed);
      if (n == 0) continue;
      std::string name = code == metrics::kCommandSlots - 1 ? "other"
                         : sources.commandName                ? sources.commandName(code)
                                                              : std::to_string(code);
      out += "brikal_commands_received_total{command=\"" + LabelValue(name) + "\"} " + std::to_string(n) + "\n";
    }
    Metric(out, "brikal_lines_written_total", "counter", "Command lines written.",
           c.linesWritten.load(std::memory_order_relaxed));
    Metric(out, "brikal_bytes_written_total", "counter", "Bytes of command lines written.",
           c.bytesWritten.load(std::memory_order_relaxed));
    Metric(out, "brikal_threads", "gauge", "Threads of the process.", ThreadCount());
    Metric(out, "brikal_resident_memory_bytes", "gauge", "Resident memory of the process.", ResidentBytes());
    return out;
  }

  void Profile(const httplib::Request& req, httplib::Response& res) {
    const int64_t seconds = ProfileSeconds(req);
    if (seconds < 0) {
      res.status = 400;
      res.set_content("seconds must be a whole number\n", "text/plain");
      return;
    }
    std::string path = (std::filesystem::temp_directory_path() / "brikal-cpu-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
      res.status = 500;
      res.set_content("failed to create profile file\n", "text/plain");
      return;
    }
    ::close(fd);
    if (Status st = StartCPUProfile(path); !st) {
      std::filesystem::remove(path);
      res.status = 409;
      res.set_content(st.error().message + "\n", "text/plain");
      return;
    }
    {
      std::unique_lock lock(mu);
      wake.wait_for(lock, std::chrono::seconds(seconds), [&] { return stopping.load(); });
    }
    StopCPUProfile();
    std::string body = ReadFile(path);
    std::filesystem::remove(path);
    res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
    res.set_content(std::move(body), "application/octet-stream");
  }

  void Routes() {
    const std::string index =
        "<html><head><title>brikal debug</title></head><body>\n"
        "<h1>brikal diagnostics</h1>\n<ul>\n"
        "<li><a href=\"/debug/vars\">/debug/vars</a> runtime figures (JSON)</li>\n"
        "<li><a href=\"/debug/pprof/profile?seconds=30\">/debug/pprof/profile?seconds=N</a> CPU profile</li>\n"
        "<li><a href=\"/metrics\">/metrics</a> Prometheus metrics</li>\n"
        "</ul>\n</body></html>\n";
    http.Get("/debug/?", [index](const httplib::Request&, httplib::Response& res) {
      res.set_content(index, "text/html; charset=utf-8");
    });
    http.Get("/debug/vars", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Vars(), "application/json");
    });
    http.Get("/debug/pprof/profile", [this](const httplib::Request& req, httplib::Response& res) { Profile(req, res); });
    http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Prometheus(), "text/plain; version=0.0.4");
    });
  }
};

DebugServer::DebugServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<DebugServer>> DebugServer::Start(const std::string& address, Sources sources) {
  auto hp = SplitAddress(address);
  if (!hp) return Error::Failed("listen on " + address, hp.error().message);
  auto impl = std::make_unique<Impl>();
  impl->sources = std::move(sources);
  impl->address = address;
  impl->http.new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
  // The library's default adds SO_REUSEPORT, which would let a second server share a busy
  // port silently; an address in use must be an error.
  impl->http.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl->Routes();
  if (hp->port == 0) {
    impl->port = impl->http.bind_to_any_port(hp->host);
    if (impl->port < 0) impl->port = 0;
  } else if (impl->http.bind_to_port(hp->host, hp->port)) {
    impl->port = hp->port;
  }
  if (impl->port == 0) {
    return Error::Failed("listen on " + address, errno != 0 ? std::strerror(errno) : "bind failed");
  }
  Impl* raw = impl.get();
  auto task = Task::Start([raw](const StopToken&) {
    raw->http.listen_after_bind();
    raw->finished = true;
    if (!raw->stopping.load()) fatal("failed to serve debug info on " + raw->address + ": server stopped");
  });
  if (!task) return task.error();
  impl->serve = std::move(task.value());
  return std::unique_ptr<DebugServer>(new DebugServer(std::move(impl)));
}

DebugServer::~DebugServer() { Stop(); }

int DebugServer::Port() const { return impl_->port; }

void DebugServer::Stop() {
  if (impl_->stopping.exchange(true)) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->wake.notify_all();
  }
  // stop() only acts once the loop runs, so keep asking until the serving task is done.
  while (!impl_->finished.load()) {
    if (impl_->http.is_running()) impl_->http.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->serve.Join();
}

Status StartCPUProfile(const std::string& path) {
  std::lock_guard lock(profileMu);
  if (profiling) return Error::Failed("start CPU profile", "a profile is already running");
  if (ProfilerStart(path.c_str()) == 0) return Error::Failed("start CPU profile", "profiler refused " + path);
  profiling = true;
  return {};
}

bool StopCPUProfile() {
  std::lock_guard lock(profileMu);
  if (!profiling) return false;
  ProfilerStop();
  profiling = false;
  return true;
}

int64_t ThreadCount() {
  std::error_code ec;
  int64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

int64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  return static_cast<int64_t>(resident) * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace brikal::diag
