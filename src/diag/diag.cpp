// The diagnostics HTTP server and the process-wide CPU profiler guard (gperftools). The
// server is a small HTTP/1.x server of its own: every request is read whole, within a size
// and a time bound, before anything is done with it, and these pages take no bodies.
#include "diag/diag.h"

#include <fcntl.h>
#include <gperftools/profiler.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/fatal.h"
#include "base/metrics.h"
#include "base/mutex.h"
#include "base/host_port.h"
#include "base/posix.h"
#include "base/task.h"

namespace brikal::diag {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kDefaultProfileSeconds = 30;
constexpr int64_t kMaxProfileSeconds = 60;
constexpr int kWorkers = 4;
// A request (its line and headers; bodies are refused) is at most this long and must have
// arrived whole within kReadTime of the connection, or it is answered with an error.
constexpr std::size_t kMaxRequest = 64 * 1024;
constexpr auto kReadTime = 5s;
constexpr auto kWriteTime = 10s;
// Connections still sending their request; past this the oldest one is dropped, so slow
// senders cannot keep new ones out.
constexpr std::size_t kMaxReading = 64;
// Complete requests waiting for a worker; past this one is answered 503 at once.
constexpr std::size_t kMaxQueued = 16;

Mutex profileMu;
bool profiling GUARDED_BY(profileMu) = false;

// "host:port", "[v6]:port" or ":port"; no host means the loopback interface.
Result<HostPort> SplitAddress(const std::string& address) {
  if (address.find(':') == std::string::npos) return Error{"missing port in address"};
  HostPort hp = SplitHostPort(address);
  if (hp.host.empty()) hp.host = "127.0.0.1";
  if (!ParsePort(hp.port)) return Error{"invalid port \"" + hp.port + "\""};
  return hp;
}

Result<int> Bind(const HostPort& hp) { return ListenStream(hp.host.c_str(), hp.port, AF_UNSPEC, 64); }


const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

struct Response {
  int status = 200;
  std::string type = "text/plain";
  std::string body;
  std::string headers;  // extra header lines, each ending in CRLF
};

Response Plain(int status, std::string text) {
  Response r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

std::string Serialize(const Response& r, bool head) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + StatusText(r.status) + "\r\n";
  out += "Content-Type: " + r.type + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n";
  out += r.headers;
  out += "\r\n";
  if (!head) out += r.body;
  return out;
}

// Writes all of text within the write deadline (the socket is non-blocking).
void WriteAll(int fd, std::string_view text) {
  const auto deadline = Clock::now() + kWriteTime;
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return;
  }
}

// An answer given by the reading thread itself: one attempt, never waiting.
void AnswerNow(int fd, int status, const std::string& text) {
  const std::string out = Serialize(Plain(status, text), false);
  [[maybe_unused]] ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Request {
  int fd = -1;
  std::string method;
  std::string path;
  std::string query;
};

// Parses a whole request head (up to and without the blank line). An error status, or 0.
int ParseHead(std::string_view head, Request& req) {
  const auto eol = head.find('\n');
  const std::string_view line = Trim(head.substr(0, eol));
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return 400;
  req.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
  while (!rest.empty()) {
    const auto e = rest.find('\n');
    const std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 1);
    const auto colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = Lower(Trim(h.substr(0, colon)));
    const std::string_view value = Trim(h.substr(colon + 1));
    // These pages take no bodies.
    if (name == "transfer-encoding" || (name == "content-length" && value.find_first_not_of('0') != std::string::npos)) {
      return 413;
    }
  }
  if (req.method != "GET" && req.method != "HEAD") return 405;
  return 0;
}

// The value of name in a query string ("a=1&b=2"), if present.
std::optional<std::string> QueryValue(const std::string& query, const std::string& name) {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
  }
  return std::nullopt;
}

// The profile's length: 30 s unless given, clamped to 1..60; -1 when not a whole number.
int64_t ProfileSeconds(const std::string& query) {
  const auto v = QueryValue(query, "seconds");
  if (!v) return kDefaultProfileSeconds;
  if (v->empty() || v->find_first_not_of("0123456789") != std::string::npos) return -1;
  if (v->size() > 6) return kMaxProfileSeconds;
  return std::clamp<int64_t>(std::stoll(*v), 1, kMaxProfileSeconds);
}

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
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

void Counters(std::string& out, const metrics::Family& f) {
  Header(out, f.name, "counter", f.help);
  for (const metrics::Sample& sample : f.samples) {
    out += f.name;
    if (!f.label.empty()) out += '{' + f.label + "=\"" + LabelValue(sample.label) + "\"}";
    out += ' ' + std::to_string(sample.value) + '\n';
  }
}

}  // namespace

struct DebugServer::Impl {
  Sources sources;
  std::string address;
  Clock::time_point started = Clock::now();
  int listenFd = -1;
  int wakeFd = -1;
  int port = 0;
  Chan<Request> queued{kMaxQueued};
  Task reader;
  std::vector<Task> workers;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable wake;  // ends a profile request early when stopping

  ~Impl() {
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
    while (auto r = queued.TryRecv()) ::close(r->fd);
  }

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

  Response Profile(const Request& req) {
    const int64_t seconds = ProfileSeconds(req.query);
    if (seconds < 0) return Plain(400, "seconds must be a whole number\n");
    std::string path = (std::filesystem::temp_directory_path() / "brikal-cpu-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return Plain(500, "failed to create profile file\n");
    ::close(fd);
    if (Status st = StartCPUProfile(path); !st) {
      std::filesystem::remove(path);
      return Plain(409, st.error().message + "\n");
    }
    {
      std::unique_lock lock(mu);
      wake.wait_for(lock, std::chrono::seconds(seconds), [&] { return stopping.load(); });
    }
    StopCPUProfile();
    Response r;
    r.body = ReadFile(path);
    std::filesystem::remove(path);
    r.type = "application/octet-stream";
    r.headers = "Content-Disposition: attachment; filename=\"profile\"\r\n";
    return r;
  }

  Response Route(const Request& req) {
    if (req.path == "/debug" || req.path == "/debug/") {
      Response r;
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
    if (req.path == "/debug/vars") {
      Response r;
      r.type = "application/json";
      r.body = Vars();
      return r;
    }
    if (req.path == "/debug/pprof/profile") return Profile(req);
    if (req.path == "/metrics") {
      Response r;
      r.type = "text/plain; version=0.0.4";
      r.body = Prometheus();
      return r;
    }
    return Plain(404, "not found\n");
  }

  void Work() {
    while (auto req = queued.Recv()) {
      const Response r = Route(*req);
      WriteAll(req->fd, Serialize(r, req->method == "HEAD"));
      ::close(req->fd);
    }
  }

  // A connection still sending its request.
  struct Reading {
    int fd;
    Clock::time_point deadline;
    std::string buf;
  };

  // Reads what arrived; true once the connection is dealt with (answered, queued or closed).
  bool ReadSome(Reading& c) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        ::close(c.fd);
        return true;
      }
      c.buf.append(chunk, static_cast<std::size_t>(n));
      auto end = c.buf.find("\r\n\r\n");
      if (end == std::string::npos) end = c.buf.find("\n\n");
      if (end != std::string::npos) {
        Request req;
        req.fd = c.fd;
        if (const int status = ParseHead(std::string_view(c.buf).substr(0, end), req); status != 0) {
          AnswerNow(c.fd, status, status == 413 ? "these pages take no request body\n" : "bad request\n");
        } else if (!queued.TrySend(req)) {
          AnswerNow(c.fd, 503, "busy\n");
        }
        return true;
      }
      if (c.buf.size() > kMaxRequest) {
        AnswerNow(c.fd, 431, "request too large\n");
        return true;
      }
    }
    return false;
  }

  // Accepts connections and reads each request whole, never waiting on one of them.
  void Read() {
    std::vector<Reading> reading;
    while (!stopping.load()) {
      std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      Clock::time_point next = Clock::now() + 1s;
      for (const Reading& c : reading) {
        fds.push_back({c.fd, POLLIN, 0});
        next = std::min(next, c.deadline);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0) + 1));
      if (n < 0 && errno != EINTR) fatal("failed to serve debug info on " + address + ": " + ErrnoText(errno));
      if (stopping.load()) break;
      const Clock::time_point now = Clock::now();
      std::vector<Reading> still;
      for (std::size_t i = 0; i < reading.size(); ++i) {
        Reading& c = reading[i];
        if (n > 0 && fds[i + 2].revents != 0 && ReadSome(c)) continue;
        if (now >= c.deadline) {
          AnswerNow(c.fd, 408, "request not received in time\n");
          continue;
        }
        still.push_back(std::move(c));
      }
      reading.swap(still);
      if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        for (;;) {
          const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (c < 0) break;
          if (reading.size() >= kMaxReading) {  // the oldest has had the most time
            ::close(reading.front().fd);
            reading.erase(reading.begin());
          }
          reading.push_back({c, Clock::now() + kReadTime, {}});
        }
      }
    }
    for (const Reading& c : reading) ::close(c.fd);
  }
};

DebugServer::DebugServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<DebugServer>> DebugServer::Start(const std::string& address, Sources sources) {
  auto hp = SplitAddress(address);
  if (!hp) return Error::Failed("listen on " + address, hp.error().message);
  auto fd = Bind(*hp);
  if (!fd) return Error::Failed("listen on " + address, fd.error().message);
  auto impl = std::make_unique<Impl>();
  impl->sources = std::move(sources);
  impl->address = address;
  impl->listenFd = *fd;
  impl->port = LocalPort(*fd);
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return Error::Failed("listen on " + address, ErrnoText(errno));
  Impl* raw = impl.get();
  std::unique_ptr<DebugServer> server(new DebugServer(std::move(impl)));
  for (int i = 0; i < kWorkers; ++i) {
    auto w = Task::Start([raw](const StopToken&) { raw->Work(); });
    if (!w) return w.error();  // the destructor stops what started
    raw->workers.push_back(std::move(w.value()));
  }
  auto r = Task::Start([raw](const StopToken&) { raw->Read(); });
  if (!r) return r.error();
  raw->reader = std::move(r.value());
  return server;
}

DebugServer::~DebugServer() { Stop(); }

int DebugServer::Port() const { return impl_->port; }

void DebugServer::Stop() {
  if (impl_->stopping.exchange(true)) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->wake.notify_all();
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->wakeFd, &one, sizeof one);
  impl_->reader.Join();
  impl_->queued.Close();
  for (Task& w : impl_->workers) w.Join();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  impl_->listenFd = -1;
}

Status StartCPUProfile(const std::string& path) {
  MutexLock lock(profileMu);
  if (profiling) return Error::Failed("start CPU profile", "a profile is already running");
  if (ProfilerStart(path.c_str()) == 0) return Error::Failed("start CPU profile", "profiler refused " + path);
  profiling = true;
  return {};
}

bool StopCPUProfile() {
  MutexLock lock(profileMu);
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
