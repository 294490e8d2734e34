// Listeners: TCP and local stream sockets that feed accepted connections to the lobby.
// The accept loop waits in poll() on the socket and a wake-up eventfd, so StopListening can
// end it at once; running out of descriptors backs off instead of spinning.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "base/escape.h"
#include "base/fatal.h"
#include "game/address.h"
#include "game/server.h"

namespace brikal::game {

namespace {

// Turns an address into a listening socket and runs a poll loop that hands each accepted
// connection to the lobby through newPlayers_. Listen runs that loop on the caller's thread,
// ListenInBackground in a spawned task, and both register the listener in listeners_ for
// StopListening. Stopping writes to the wake eventfd; the loop then leaves, cleans up its own
// descriptors and finally marks itself ended, which is what StopListening waits for.
constexpr int kBacklog = 128;
// Pause after a failure that would otherwise repeat at once. It is spent polling the wake
// descriptor, so a stop request cuts it short.
constexpr int kBackoffMs = 100;

std::string ErrnoText(int err) { return std::strerror(err); }

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:7000" gives host
// "::1" and port "7000", and ":7000" gives an empty host.
HostPort SplitHostPort(const std::string& address) {
  const auto colon = address.rfind(':');
  HostPort hp{address.substr(0, colon), address.substr(colon + 1)};
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

// Tries the resolved addresses in order and keeps the first that can be bound and listened on. A
// null host with AI_PASSIVE resolves to the wildcard address. If all fail, the error of the last
// attempt is reported.
Result<int> ListenFamily(const char* host, const std::string& port, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (const int rc = ::getaddrinfo(host, port.c_str(), &hints, &res); rc != 0) return Error{::gai_strerror(rc)};
  int lastErr = EADDRNOTAVAIL;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (ai->ai_family == AF_INET6 && host == nullptr) {
      int no = 0;  // every interface means IPv4 too
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      // Saved before close, which may overwrite errno.
      lastErr = errno;
      ::close(fd);
      // Back to -1 so the loop goes on to the next address.
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) return Error{ErrnoText(lastErr)};
  return fd;
}

Result<int> ListenTCP(const std::string& address) {
  const HostPort hp = SplitHostPort(address);
  if (hp.port.empty()) return Error{"missing port in address"};
  if (!ParsePort(hp.port)) return Error{"invalid port \"" + EscapeControls(hp.port) + "\""};
  if (!hp.host.empty() && hp.host != "*") return ListenFamily(hp.host.c_str(), hp.port, AF_UNSPEC);
  // Every interface: a dual-stack socket, or plain IPv4 where IPv6 is not available.
  auto r = ListenFamily(nullptr, hp.port, AF_INET6);
  // Any failure of the first try leads here, so for a port already in use the caller sees the
  // error of this second try.
  if (!r) r = ListenFamily(nullptr, hp.port, AF_INET);
  return r;
}

// On success, created holds the identity of the new socket file, which Cleanup later compares. On
// failure after bind, the file is removed again.
Result<int> ListenUnix(const std::string& path, struct stat& created) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the zeroed structure must keep a
  // terminating null byte.
  if (path.empty() || path.size() >= sizeof sa.sun_path) return Error{"socket path too long"};
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error{ErrnoText(errno)};
  // An existing file at the path is an error: bind refuses it, nothing is removed first.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
    ::close(fd);
    return Error{ErrnoText(err)};
  }
  if (::lstat(path.c_str(), &created) != 0 || ::listen(fd, kBacklog) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Error{ErrnoText(err)};
  }
  return fd;
}

}  // namespace

// Shared between the accept loop, which uses and closes the descriptors, and the threads that ask
// it to stop. mu guards the two flags and keeps wake open while it is being written.
struct Server::Listener {
  std::string address;  // as classified
  bool local = false;
  int fd = -1;
  int wake = -1;
  struct stat created {};  // the socket file this listener made, so only that one is removed

  std::mutex mu;
  std::condition_variable ended;
  bool closing = false;  // guarded by mu
  bool done = false;     // guarded by mu

  // Closes the sockets and removes the socket file, if it is still the one made here.
  void Cleanup() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (local) {
      struct stat now {};
      // Device and inode must both match, so a file that someone else has since put at the same
      // path is left alone.
      if (::lstat(address.c_str(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino) {
        ::unlink(address.c_str());
      }
    }
    std::lock_guard lock(mu);
    // Set under the lock together with closing wake, so a later RequestClose returns early instead
    // of writing to a descriptor number that may have been reused.
    closing = true;
    if (wake >= 0) ::close(wake);
    wake = -1;
  }

  // Only the first call writes; repeated calls, or calls after Cleanup, do nothing.
  void RequestClose() {
    std::lock_guard lock(mu);
    if (closing || wake < 0) return;
    closing = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }

  // The done flag makes this return at once if the loop has already ended.
  void WaitEnded() {
    std::unique_lock lock(mu);
    ended.wait(lock, [&] { return done; });
  }

  void MarkEnded() {
    std::lock_guard lock(mu);
    done = true;
    ended.notify_all();
  }
};

Result<std::shared_ptr<Server::Listener>> Server::openListener(const std::string& address) {
  const NetworkAddress na = NetworkAndAddress(address);
  auto l = std::make_shared<Listener>();
  l->address = na.address;
  l->local = na.network == "unix";
  Result<int> fd = l->local ? ListenUnix(na.address, l->created) : ListenTCP(na.address);
  if (!fd) return Error::Failed("listen on " + na.address, fd.error().message);
  l->fd = *fd;
  l->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l->wake < 0) {
    const int err = errno;
    // Closes the listening socket and, for a local one, removes the file that bind has just
    // created.
    l->Cleanup();
    return Error::Failed("listen on " + na.address, ErrnoText(err));
  }
  return l;
}

void Server::acceptLoop(Listener& l) {
  for (;;) {
    pollfd fds[2] = {{l.fd, POLLIN, 0}, {l.wake, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::poll(&fds[1], 1, kBackoffMs);
      continue;
    }
    // Checked before the socket, so a stop wins over pending connections. The eventfd is never
    // read and therefore stays readable once written.
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents != 0) ::poll(&fds[1], 1, kBackoffMs);  // error state: do not spin
      continue;
    }
    // The listening socket is non-blocking, so if the client has gone since poll reported it, this
    // returns an error instead of hanging the loop.
    const int c = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      const int err = errno;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        Logf("failed to accept connection on %s: %s", EscapeControls(l.address).c_str(), ErrnoText(err).c_str());
        pollfd w{l.wake, POLLIN, 0};
        ::poll(&w, 1, kBackoffMs);  // the pending connection stays queued until we recover
      }
      continue;  // EAGAIN, ECONNABORTED, EINTR, ...: skipped
    }
    auto conn = Conn::NewServerConn(c, timing_);
    if (!conn) {
      Logf("refused connection on %s: %s", EscapeControls(l.address).c_str(),
           EscapeControls(conn.error().message).c_str());
      continue;
    }
    // When the queue does not take the player, nobody else will handle the connection, so it is
    // closed here.
    if (!newPlayers_.Send(IncomingPlayer{"Anonymous", *conn})) (*conn)->Close();
  }
  l.Cleanup();
  // Comes after Cleanup so that a returning StopListening means the socket is closed and its file
  // dealt with.
  l.MarkEnded();
}

void Server::Listen(const std::string& address) {
  auto l = openListener(address);
  if (!l) fatal(l.error().message);
  {
    std::unique_lock lock(mu_);
    listeners_.push_back(*l);
  }
  acceptLoop(**l);
}

Status Server::ListenInBackground(const std::string& address) {
  auto l = openListener(address);
  if (!l) return l.error();
  std::shared_ptr<Listener> listener = *l;
  Status st = listening_.Spawn([this, listener](const StopToken&) { acceptLoop(*listener); },
                               [listener] { listener->RequestClose(); });
  if (!st) {
    // The loop never ran, so its cleanup is done here. The listener is not registered either, as
    // WaitEnded would wait forever for it.
    listener->Cleanup();
    return st;
  }
  std::unique_lock lock(mu_);
  listeners_.push_back(listener);
  return {};
}

void Server::StopListening() {
  std::vector<std::shared_ptr<Listener>> all;
  {
    std::unique_lock lock(mu_);
    // Copied so that mu_ is not held while waiting for the loops to end.
    all = listeners_;
  }
  // All are signalled before any is waited for, so they wind down side by side.
  for (const auto& l : all) l->RequestClose();
  for (const auto& l : all) l->WaitEnded();
}

}  // namespace brikal::game
