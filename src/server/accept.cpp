// Admission's listeners: TCP and local stream sockets that feed accepted connections to the
// queue of incoming players. The accept loop waits in poll() on the socket and a wake-up
// eventfd, so StopListening can end it at once; running out of descriptors backs off instead
// of spinning. A TCP source address may hold a limited count of connections; a few spare
// descriptors let a newcomer get a listing even when the process has none left.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "base/escape.h"
#include "base/mutex.h"
#include "base/posix.h"
#include "net/address.h"
#include "wire/codec.h"
#include "server/accept.h"
#include "server/server_metrics.h"

namespace brikal::server {

namespace {

constexpr int kBacklog = 128;
constexpr int kBackoffMs = 100;
// Descriptors kept open on /dev/null and given up, one at a time, to accept a connection
// when the process has no other left; each such connection gets listings only.
constexpr std::size_t kSpareDescriptors = 4;
// A refusal or an exhausted process is logged once a minute (per address, per listener).
constexpr std::chrono::minutes kRefusalLogPeriod{1};
constexpr std::size_t kRefusalLogKept = 4096;

using Clock = std::chrono::steady_clock;


Result<int> ListenTCP(const std::string& address) {
  const HostPort hp = SplitHostPort(address);
  if (hp.port.empty()) return Error{"missing port in address"};
  if (!ParsePort(hp.port)) return Error{"invalid port \"" + EscapeControls(hp.port) + "\""};
  if (!hp.host.empty() && hp.host != "*") return ListenStream(hp.host.c_str(), hp.port, AF_UNSPEC, kBacklog);
  // Every interface: a dual-stack socket, or plain IPv4 where IPv6 is not available.
  auto r = ListenStream(nullptr, hp.port, AF_INET6, kBacklog);
  if (!r) r = ListenStream(nullptr, hp.port, AF_INET, kBacklog);
  return r;
}

// Whether the socket file at sa is left over from a server that is gone: nobody listens on
// it (connecting is refused). A live listener, even one with a full backlog, is not stale.
bool StaleSocketFile(const sockaddr_un& sa) {
  struct stat st {};
  if (::lstat(sa.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  return refused;
}

// A socket bound at sa and listening, or -1 with the error in err.
int BindAndListen(const sockaddr_un& sa, int& err) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
      ::listen(fd, kBacklog) == 0) {
    return fd;
  }
  err = errno;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool FillPath(sockaddr_un& sa, const std::string& path) {
  sa = sockaddr_un{};
  sa.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.data(), path.size());
  return true;
}

// The socket file appears at path only once it listens: it is bound under a name of its own
// beside path and renamed into place, so whoever sees the file can connect at once. An
// existing file at path is an error, unless it is a socket nobody listens on: a server that
// was killed leaves its file behind, and that one is replaced.
Result<int> ListenUnix(const std::string& path, struct stat& created, bool& removedStale) {
  sockaddr_un sa{}, side{};
  if (!FillPath(sa, path)) return Error{"socket path too long"};
  const std::string sidePath = path + "." + std::to_string(::getpid()) + ".new";
  // A path too long for a side name is bound where it stands.
  const bool direct = !FillPath(side, sidePath);
  if (!direct) ::unlink(sidePath.c_str());
  int err = 0;
  int fd = BindAndListen(direct ? sa : side, err);
  if (fd < 0 && direct && err == EADDRINUSE && StaleSocketFile(sa) && ::unlink(path.c_str()) == 0) {
    removedStale = true;
    fd = BindAndListen(sa, err);
  }
  if (fd < 0) return Error{ErrnoText(err)};
  const std::string& bound = direct ? path : sidePath;
  struct stat st {};
  if (!direct && ::lstat(path.c_str(), &st) == 0) {
    if (StaleSocketFile(sa)) {
      removedStale = true;
    } else {
      err = EADDRINUSE;
    }
  }
  if (err == 0 && !direct && ::rename(sidePath.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0 && ::lstat(path.c_str(), &created) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    ::unlink(bound.c_str());
    return Error{ErrnoText(err)};
  }
  return fd;
}

// The source address as the per-address limit counts it: an IPv4 address mapped into IPv6
// counts as itself.
std::string AddressKey(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

// Runs its release when the last holder lets go.
struct Release {
  std::function<void()> fn;
  ~Release() {
    if (fn) fn();
  }
};

std::shared_ptr<void> MakeRelease(std::function<void()> fn) {
  auto r = std::make_shared<Release>();
  r->fn = std::move(fn);
  return r;
}

// Written, without waiting, to a connection refused for its address.
const std::string& RefusalLine() {
  static const std::string line = [] {
    wire::GameCommandMessage m;
    m.Message = "Too many connections from your address";
    return wire::Encode(m);
  }();
  return line;
}

}  // namespace

struct Admission::Limits {
  explicit Limits(int64_t most) : perAddress(most) {}
  const int64_t perAddress;
  Mutex mu;
  std::map<std::string, int64_t> open BRIKAL_GUARDED_BY(mu);              // connections per address
  std::map<std::string, Clock::time_point> logged BRIKAL_GUARDED_BY(mu);  // last refusal logged
  std::vector<int> spares BRIKAL_GUARDED_BY(mu);

  ~Limits() {
    MutexLock lock(mu);
    for (int fd : spares) ::close(fd);
  }

  // Tops the spare descriptors up, as far as the process has descriptors. The accept loops
  // call it before every accept, so a descriptor freed since goes back to the spares before
  // any connection can take it, whichever listener it came in on.
  void TopUp() {
    MutexLock lock(mu);
    while (spares.size() < kSpareDescriptors) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      spares.push_back(fd);
    }
  }

  // Gives up one spare descriptor for the accept that follows; false when none is left.
  bool TakeSpare() {
    MutexLock lock(mu);
    if (spares.empty()) return false;
    ::close(spares.back());
    spares.pop_back();
    return true;
  }

  // Counts a connection of address; null when the address is at its limit (then whether to
  // log the refusal is in log).
  static std::shared_ptr<void> Admit(const std::shared_ptr<Limits>& self, const std::string& address, bool& log) {
    MutexLock lock(self->mu);
    int64_t& n = self->open[address];
    if (n >= self->perAddress) {
      const Clock::time_point now = Clock::now();
      if (self->logged.size() > kRefusalLogKept) {
        std::erase_if(self->logged, [&](const auto& e) { return now - e.second >= kRefusalLogPeriod; });
      }
      auto [it, added] = self->logged.try_emplace(address, now);
      log = added || now - it->second >= kRefusalLogPeriod;
      if (log) it->second = now;
      return nullptr;
    }
    ++n;
    return MakeRelease([self, address] {
      MutexLock released(self->mu);
      if (auto it = self->open.find(address); it != self->open.end() && --it->second <= 0) self->open.erase(it);
    });
  }
};

struct Admission::Listener {
  std::string address;  // as classified
  bool local = false;
  int fd = -1;  // the accept loop's (and Cleanup's, which the loop runs last)
  struct stat created {};  // the socket file this listener made, so only that one is removed
  Clock::time_point exhaustedLogged{};  // accept loop only

  Mutex mu;
  CondVar ended;
  int wake BRIKAL_GUARDED_BY(mu) = -1;  // written to by RequestClose; the loop polls its copy
  bool closing BRIKAL_GUARDED_BY(mu) = false;
  bool done BRIKAL_GUARDED_BY(mu) = false;

  int Wake() {
    MutexLock lock(mu);
    return wake;
  }

  // Closes the sockets and removes the socket file, if it is still the one made here.
  void Cleanup() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (local) {
      struct stat now {};
      if (::lstat(address.c_str(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino) {
        ::unlink(address.c_str());
      }
    }
    MutexLock lock(mu);
    closing = true;
    if (wake >= 0) ::close(wake);
    wake = -1;
  }

  void RequestClose() {
    MutexLock lock(mu);
    if (closing || wake < 0) return;
    closing = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }

  void WaitEnded() {
    MutexLock lock(mu);
    ended.Wait(mu, [&] {
      mu.AssertHeld();
      return done;
    });
  }

  void MarkEnded() {
    MutexLock lock(mu);
    done = true;
    ended.NotifyAll();
  }
};

Admission::Admission(net::EventLoops& loops, const net::Timing& timing, LogFn log, int64_t perAddress)
    : loops_(loops), timing_(timing), log_(std::move(log)), limits_(std::make_shared<Limits>(perAddress)) {}

Admission::~Admission() { Stop(); }

void Admission::Host(std::vector<std::shared_ptr<ServerInterface>> hosts) {
  hosts_ = std::move(hosts);
  for (const auto& host : hosts_) {
    if (host) host->Host(incoming_, loops_);
  }
}

Result<std::shared_ptr<Admission::Listener>> Admission::open(const std::string& address) {
  const net::NetworkAddress na = net::NetworkAndAddress(address);
  auto l = std::make_shared<Listener>();
  l->address = na.address;
  l->local = na.network == "unix";
  bool removedStale = false;
  Result<int> fd = l->local ? ListenUnix(na.address, l->created, removedStale) : ListenTCP(na.address);
  if (!fd) return Error::Failed("listen on " + na.address, fd.error().message);
  if (removedStale) log_("removed stale socket file " + EscapeControls(na.address));
  limits_->TopUp();
  l->fd = *fd;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    l->Cleanup();
    return Error::Failed("listen on " + na.address, ErrnoText(err));
  }
  MutexLock lock(l->mu);
  l->wake = wake;
  return l;
}

void Admission::acceptLoop(Listener& l) {
  const int wake = l.Wake();  // closed only by the Cleanup below
  for (;;) {
    pollfd fds[2] = {{l.fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::poll(&fds[1], 1, kBackoffMs);
      continue;
    }
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents != 0) ::poll(&fds[1], 1, kBackoffMs);  // error state: do not spin
      continue;
    }
    limits_->TopUp();
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    int c = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    bool spare = false;
    if (c < 0 && (errno == EMFILE || errno == ENFILE)) {
      // Out of descriptors: a spare one lets this newcomer at least get a listing.
      spare = limits_->TakeSpare();
      if (spare) {
        peerLen = sizeof peer;
        c = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
      } else {
        errno = EMFILE;
      }
    }
    if (c < 0) {
      const int err = errno;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        const Clock::time_point now = Clock::now();
        if (l.exhaustedLogged == Clock::time_point{} || now - l.exhaustedLogged >= kRefusalLogPeriod) {
          l.exhaustedLogged = now;
          log_("failed to accept connection on " + EscapeControls(l.address) + ": " + ErrnoText(err));
        }
        pollfd w{wake, POLLIN, 0};
        ::poll(&w, 1, kBackoffMs);  // the pending connection stays queued until we recover
      }
      continue;  // EAGAIN, ECONNABORTED, EINTR, ...: skipped
    }
    admitStream(l, c, l.local ? std::string() : AddressKey(peer), spare);
  }
  l.Cleanup();
  l.MarkEnded();
}

void Admission::admitStream(Listener& l, int fd, const std::string& address, bool spare) {
  IncomingPlayer in{"Anonymous", nullptr, address, nullptr, spare, std::nullopt};
  // Local sockets are exempt: their users are on this machine already, and a host of
  // incoming players (SSH) brings all of its users through one.
  if (!address.empty()) {
    bool log = false;
    in.Hold = Limits::Admit(limits_, address, log);
    if (!in.Hold) {
      counters::Refused(counters::Refusal::kAddressLimit);
      const std::string& line = RefusalLine();
      [[maybe_unused]] ssize_t n = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(fd);
      if (log) {
        log_("refused connection from " + address + " on " + EscapeControls(l.address) + ": " +
             std::to_string(limits_->perAddress) + " connections from that address");
      }
      return;
    }
  }
  auto conn = net::Conn::NewServerConn(fd, loops_, timing_);
  if (!conn) {
    log_("refused connection on " + EscapeControls(l.address) + ": " + EscapeControls(conn.error().message));
    return;
  }
  in.Conn = *conn;
  if (l.local) in.Hosted = HostedPeerOf(fd);  // the SSH or web service's client, when it joins here
  if (!incoming_.Send(std::move(in))) (*conn)->Close();
}

Status Admission::Listen(const std::string& address) {
  auto l = open(address);
  if (!l) return l.error();
  std::shared_ptr<Listener> listener = *l;
  Status st = listening_.Spawn([this, listener](const StopToken&) { acceptLoop(*listener); },
                               [listener] { listener->RequestClose(); });
  if (!st) {
    listener->Cleanup();
    return st;
  }
  MutexLock lock(mu_);
  listeners_.push_back(listener);
  return {};
}

void Admission::StopListening() {
  std::vector<std::shared_ptr<Listener>> all;
  {
    MutexLock lock(mu_);
    all = listeners_;
  }
  for (const auto& l : all) l->RequestClose();
  for (const auto& l : all) l->WaitEnded();
}

void Admission::Stop() {
  StopListening();
  listening_.StopAndJoin();
  incoming_.Close();
}

}  // namespace brikal::server
