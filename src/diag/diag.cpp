// The diagnostics HTTP server (on Boost.Beast) and the process-wide CPU profiler guard
// (gperftools). Every request head is read whole, within a size and a time bound, before
// anything is done with it; these pages take no bodies. One thread runs the server's
// io_context and never waits on a peer: reads, writes and a profile's wait are all timers
// and asynchronous operations.
#include "diag/diag.h"

#include <gperftools/profiler.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "base/host_port.h"
#include "base/metrics.h"
#include "base/mutex.h"
#include "base/posix.h"
#include "base/task.h"
#include "http/exchange.h"

namespace brikal::diag {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kDefaultProfileSeconds = 30;
constexpr int64_t kMaxProfileSeconds = 60;
// A request head (its line and headers; bodies are refused) is at most 64 KiB and must have
// arrived whole within 5 s of the connection, or it is answered with an error. After an error
// answer at most 1 MiB more is read and dropped, for at most 2 s.
http::Limits RequestLimits() {
  http::Limits l;
  l.maxHead = 64 * 1024;
  l.readTime = 5s;
  l.writeTime = 10s;
  l.maxDrain = 1024 * 1024;
  l.drainTime = 2s;
  l.noBody = "these pages take no request body\n";
  return l;
}
// Open connections; past this the oldest still sending its request is dropped, so slow
// senders cannot keep new ones out.
constexpr std::size_t kMaxConnections = 64;

Mutex profileMu;
bool profiling BRIKAL_GUARDED_BY(profileMu) = false;

// "host:port", "[v6]:port" or ":port"; no host means the loopback interface.
Result<HostPort> SplitAddress(const std::string& address) {
  if (address.find(':') == std::string::npos) return Error{"missing port in address"};
  HostPort hp = SplitHostPort(address);
  if (hp.host.empty()) hp.host = "127.0.0.1";
  if (!ParsePort(hp.port)) return Error{"invalid port \"" + hp.port + "\""};
  return hp;
}

using http::Plain;
using http::Reply;

// The profile's length: 30 s unless given, clamped to 1..60; -1 when not a whole number.
int64_t ProfileSeconds(std::string_view query) {
  const auto v = http::QueryValue(query, "seconds");
  if (!v) return kDefaultProfileSeconds;
  if (v->empty() || v->find_first_not_of("0123456789") != std::string::npos) return -1;
  if (v->size() > 6) return kMaxProfileSeconds;
  return std::clamp<int64_t>(std::stoll(*v), 1, kMaxProfileSeconds);
}

// Returns an empty string when the file can't be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Header(std::string& out, const std::string& name, const char* type, const std::string& help) {
  out += "# HELP " + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

void Metric(std::string& out, const char* name, const char* type, const char* help, int64_t value) {
  Header(out, name, type, help);
  out += name;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

// Label values come from the program (command names); escape anyway so the format stays valid.
std::string LabelValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    // A backslash or quote gets a backslash in front. A line break can't stay as it is, since it
    // would end the sample line, so it becomes a backslash and the letter n.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// value in units of 10^-decimals, as a decimal number.
std::string Scaled(int64_t value, int decimals) {
  if (decimals <= 0 || value < 0) return std::to_string(value);
  int64_t unit = 1;
  for (int i = 0; i < decimals && i < 18; ++i) unit *= 10;
  return std::to_string(value / unit) + "." + std::to_string(value % unit + unit).substr(1);
}

void Counters(std::string& out, const metrics::Family& f) {
  Header(out, f.name, f.type.c_str(), f.help);
  for (const metrics::Sample& sample : f.samples) {
    out += f.name;
    if (!f.label.empty()) out += '{' + f.label + "=\"" + LabelValue(sample.label) + "\"}";
    out += ' ' + Scaled(sample.value, f.decimals) + '\n';
  }
}

}  // namespace

struct DebugServer::Impl {
  Sources sources;
  std::string address;
  Clock::time_point started = Clock::now();
  int port = 0;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer backoff{io};
  std::list<std::weak_ptr<http::Exchange>> open;  // touched on the io thread only
  std::string profilePath;                     // the running profile's file, if ours
  Task runner;
  bool stopped = false;

  // Without a figures source the pages show zeros.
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
    std::string out;
    Metric(out, "brikal_games", "gauge", "Games the lobby knows.", f.games);
    Metric(out, "brikal_players", "gauge", "Players in all games.", f.players);
    Metric(out, "brikal_open_connections", "gauge", "Open player connections.", f.connections);
    if (sources.counters) {
      for (const metrics::Family& family : sources.counters()) Counters(out, family);
    }
    Metric(out, "brikal_threads", "gauge", "Threads of the process.", ThreadCount());
    Metric(out, "brikal_resident_memory_bytes", "gauge", "Resident memory of the process.", ResidentBytes());
    return out;
  }


  Reply Profile(http::Exchange& ex) {
    const int64_t seconds = ProfileSeconds(ex.Query());
    if (seconds < 0) return Plain(400, "seconds must be a whole number\n");
    std::string path = (std::filesystem::temp_directory_path() / "brikal-cpu-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return Plain(500, "failed to create profile file\n");
    ::close(fd);
    if (Status st = StartCPUProfile(path); !st) {
      std::filesystem::remove(path);
      return Plain(409, st.error().message + "\n");
    }
    profilePath = path;
    ex.Timer().expires_after(std::chrono::seconds(seconds));
    ex.Timer().async_wait([this, c = ex.shared_from_this()](boost::system::error_code) { c->Answer(EndProfile()); });
    return Plain(0, "");  // answered when the profile ends
  }

  // Ends our running profile (if any) and gives its bytes.
  Reply EndProfile() {
    if (profilePath.empty()) return Plain(500, "profile lost\n");
    StopCPUProfile();
    Reply r;
    r.body = ReadFile(profilePath);
    std::filesystem::remove(profilePath);
    profilePath.clear();
    r.type = "application/octet-stream";
    r.headers = {{"Content-Disposition", "attachment; filename=\"profile\""}};
    return r;
  }

  Reply Route(http::Exchange& ex) {
    const std::string_view path = ex.Path();
    if (path == "/" && sources.page) {
      Reply r;
      r.type = "text/html; charset=utf-8";
      r.body = sources.page();
      return r;
    }
    if (path == "/debug" || path == "/debug/") {
      Reply r;
      r.type = "text/html; charset=utf-8";
      r.body =
          "<html><head><title>brikal debug</title></head><body>\n"
          "<h1>brikal diagnostics</h1>\n<ul>\n"
          "<li><a href=\"/debug/vars\">/debug/vars</a> runtime figures (JSON)</li>\n"
          "<li><a href=\"/debug/pprof/profile?seconds=30\">/debug/pprof/profile?seconds=N</a> CPU profile "
          "(1 to 60 s, one at a time)</li>\n"
          "<li><a href=\"/metrics\">/metrics</a> Prometheus metrics</li>\n"
          "</ul>\n</body></html>\n";
      return r;
    }
    if (path == "/debug/vars") {
      Reply r;
      r.type = "application/json";
      r.body = Vars();
      return r;
    }
    if (path == "/debug/pprof/profile") return Profile(ex);
    if (path == "/metrics") {
      Reply r;
      r.type = "text/plain; version=0.0.4";
      r.body = Prometheus();
      return r;
    }
    return Plain(404, "not found\n");
  }


  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket sock) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {  // out of descriptors or memory: try again shortly
        backoff.expires_after(100ms);
        backoff.async_wait([this](boost::system::error_code e) {
          if (!e) Accept();
        });
        return;
      }
      Admit(std::move(sock));
      Accept();
    });
  }

  void Admit(tcp::socket sock) {
    open.remove_if([](const std::weak_ptr<http::Exchange>& w) { return w.expired(); });
    if (open.size() >= kMaxConnections) {  // the oldest has had the most time
      for (auto it = open.begin(); it != open.end(); ++it) {
        auto c = it->lock();
        if (c && c->Reading()) {
          c->Close();
          open.erase(it);
          break;
        }
      }
    }
    auto c = std::make_shared<http::Exchange>(std::move(sock), RequestLimits());
    open.push_back(c);
    c->Start([this](http::Exchange& ex) {
      Reply r = Route(ex);
      if (r.status != 0) ex.Answer(r);
    });
  }

  // On the io thread: nothing new is accepted and every connection closes; a running profile
  // ends with them.
  void CloseAll() {
    stopped = true;
    boost::system::error_code ec;
    acceptor.close(ec);
    backoff.cancel();
    for (auto& w : open) {
      if (auto c = w.lock()) c->Close();
    }
    open.clear();
  }
};

DebugServer::DebugServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<DebugServer>> DebugServer::Start(const std::string& address, Sources sources) {
  auto hp = SplitAddress(address);
  if (!hp) return Error::Failed("listen on " + address, hp.error().message);
  auto fd = ListenStream(hp->host.c_str(), hp->port, AF_UNSPEC, 64);
  if (!fd) return Error::Failed("listen on " + address, fd.error().message);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(&ss), &len);
  auto impl = std::make_unique<Impl>();
  impl->sources = std::move(sources);
  impl->address = address;
  impl->port = LocalPort(*fd);
  boost::system::error_code ec;
  impl->acceptor.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), *fd, ec);
  if (ec) {
    ::close(*fd);
    return Error::Failed("listen on " + address, ec.message());
  }
  Impl* raw = impl.get();
  std::unique_ptr<DebugServer> server(new DebugServer(std::move(impl)));
  raw->Accept();
  auto r = Task::Start([raw, address](const StopToken&) {
    raw->io.run();
    if (!raw->stopped) fatal("failed to serve debug info on " + address + ": the serving loop ended");
  });
  if (!r) return r.error();
  raw->runner = std::move(r.value());
  return server;
}

DebugServer::~DebugServer() { Stop(); }

int DebugServer::Port() const { return impl_->port; }

void DebugServer::Stop() {
  Impl& s = *impl_;
  if (!s.runner.Joinable()) return;
  asio::post(s.io, [&s] { s.CloseAll(); });
  s.runner.Join();
  if (!s.profilePath.empty()) {  // the request that ran it went with its connection
    StopCPUProfile();
    std::filesystem::remove(s.profilePath);
    s.profilePath.clear();
  }
}

Status StartCPUProfile(const std::string& path) {
  MutexLock lock(profileMu);
  if (profiling) return Error::Failed("start CPU profile", "a profile is already running");
  // ProfilerStart returns 0 on failure. The flag is set only after success, so a refused path
  // doesn't block the next attempt.
  if (ProfilerStart(path.c_str()) == 0) return Error::Failed("start CPU profile", "profiler refused " + path);
  profiling = true;
  return {};
}

bool StopCPUProfile() {
  MutexLock lock(profileMu);
  // Makes an extra call harmless; false tells the caller that no profile was running.
  if (!profiling) return false;
  ProfilerStop();
  profiling = false;
  return true;
}

int64_t ThreadCount() {
  std::error_code ec;
  int64_t n = 0;
  // Linux shows each thread as an entry in this directory. The error code versions don't throw; if
  // the directory can't be opened the result is 0.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

int64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  // The first two fields of statm are the total and the resident size, both in pages. With
  // 4096-byte pages, 2560 resident pages give 10485760 bytes. A file that can't be opened or
  // parsed gives 0.
  long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  return static_cast<int64_t>(resident) * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace brikal::diag
