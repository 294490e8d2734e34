// A hosted service's home: the client found, the private directory made and removed, and the
// private socket whose clients join the lobby.
#include "server/hosted/home.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/escape.h"
#include "base/posix.h"
#include "net/conn.h"
#include "server/hosted_clients.h"

namespace brikal::server::hosted {

namespace {

// Prepares what hosted clients need and feeds those that connect to the private socket into the
// lobby's queue. Start fills the context before it starts the accept task, which reads the context
// without a lock. That task sleeps in poll on the stop descriptor and the socket, and each
// connection it takes becomes an IncomingPlayer. Stop makes the stop descriptor readable and joins
// the task; the destructor relies on that before it closes descriptors and removes the directory.
// Waits of kBackoffMs keep repeated failures from spinning.
constexpr int kBackoffMs = 100;

// The regular-file test matters because a directory usually has its execute bit set and would pass
// access alone. stat follows symbolic links, so a link to a program counts.
bool Executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Returns a listening descriptor that the caller must close. It is non-blocking so that accept4
// returns at once if the waiting connection vanished after poll; a blocked accept would not notice
// the stop signal.
Result<int> ListenLocal(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the terminating zero needs a byte: with
  // Linux's 108 bytes, 107 characters fit.
  if (path.size() >= sizeof sa.sun_path) return Error{"socket path too long"};
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error{ErrnoText(errno)};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
    // Kept because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Error{ErrnoText(err)};
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<Home>> Home::Start(const std::string& service, const std::string& clientBinary,
                                          const std::string& clientSocket, const Timing& timing, Context::Log log,
                                          IncomingQueue& queue, net::EventLoops& loops) {
  std::unique_ptr<Home> h(new Home(queue, loops));
  Context& ctx = h->ctx_;
  ctx.timing = timing;
  ctx.service = service;
  ctx.log = std::move(log);
  ctx.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ctx.stopFd < 0) return Error::Failed("start the " + service + " service", ErrnoText(errno));
  auto client = FindClient(clientBinary);
  if (!client) return client.error();
  ctx.client = *client;

  // The clients' home: a directory of our own that nobody else may enter.
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, as the path must hold whatever directory a client runs in.
  // mkdtemp replaces the six X in place and makes the directory with mode 0700.
  std::string dir = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/brikal-" + service + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    return Error::Failed("make a directory for the " + service + " clients", ErrnoText(errno));
  }
  // Set only once the directory exists: from here on a failed return destroys h, and its
  // destructor removes the directory.
  ctx.home = dir;
  if (clientSocket.empty()) {
    h->localPath_ = dir + "/brikal.sock";
    auto fd = ListenLocal(h->localPath_);
    if (!fd) return Error::Failed("listen on " + h->localPath_, fd.error().message);
    h->localFd_ = *fd;
    ctx.socket = h->localPath_;
    // The task may hold a plain pointer because Home lives on the heap, is not moved, and joins
    // the task before its members go.
    Home* raw = h.get();
    auto task = Task::Start([raw](const StopToken&) { raw->acceptLoop(); });
    if (!task) return Error::Failed("start the " + service + " service", task.error().message);
    h->accept_ = std::move(task.value());
  } else {
    std::error_code ec;
    ctx.socket = std::filesystem::absolute(clientSocket, ec).string();
    if (ec) ctx.socket = clientSocket;
  }
  return h;
}

void Home::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (ctx_.stopFd >= 0) {
    const uint64_t one = 1;
    // Nothing here reads the eventfd back, so it stays readable and everyone polling it sees the
    // stop, however late they look.
    [[maybe_unused]] ssize_t n = ::write(ctx_.stopFd, &one, sizeof one);
  }
  accept_.Join();
}

Home::~Home() {
  // The task must have ended before localFd_ is closed, or it could poll a descriptor number
  // already reused for something else.
  Stop();
  if (localFd_ >= 0) ::close(localFd_);
  if (!ctx_.home.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ctx_.home, ec);  // the private socket with it
  }
  if (ctx_.stopFd >= 0) ::close(ctx_.stopFd);
}

void Home::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{ctx_.stopFd, POLLIN, 0}, {localFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      // A failed poll would fail again at once, so this waits on the stop descriptor alone, which
      // still cuts the pause short.
      if (errno != EINTR) ::poll(fds, 1, kBackoffMs);
      continue;
    }
    // Looked at first, so a stop wins over connections still waiting.
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) acceptPlayer();
  }
}

// A client of ours joining the lobby through the private socket.
void Home::acceptPlayer() {
  const int c = ::accept4(localFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    // Out of descriptors or memory, the connection stays pending and the socket readable; without
    // this pause the loop would spin until resources come back.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      pollfd w{ctx_.stopFd, POLLIN, 0};
      ::poll(&w, 1, kBackoffMs);
    }
    return;
  }
  auto conn = net::Conn::NewServerConn(c, loops_, ctx_.timing.conn);
  if (!conn) {
    if (ctx_.log) {
      ctx_.log("refused connection on " + EscapeControls(localPath_) + ": " + EscapeControls(conn.error().message));
    }
    return;
  }
  IncomingPlayer player;
  player.Name = "Anonymous";
  player.Conn = *conn;
  player.Hosted = HostedPeerOf(c);
  // The player holds its own copy of the connection pointer, so conn can still close the
  // connection when the queue does not take it.
  if (!queue_.Send(std::move(player))) (*conn)->Close();
}

Result<std::string> FindClient(const std::string& given) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!given.empty()) {
    const std::string path = fs::absolute(given, ec).lexically_normal().string();
    // A path given explicitly is used or refused; the search below is no fallback for it.
    if (ec || !Executable(path)) return Error::Failed("find the brikal client", given + " is not an executable file");
    return path;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string beside = (self.parent_path() / "brikal").string();
    if (Executable(beside)) return beside;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    // The bound includes dirs.size() so the text after the last colon is handled like the rest.
    // Empty and relative entries, which a shell would take from the working directory, are skipped
    // to keep the result absolute.
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string dir = dirs.substr(start, end - start);
      if (!dir.empty() && dir.front() == '/' && Executable(dir + "/brikal")) return dir + "/brikal";
      start = end + 1;
    }
  }
  return Error::Failed("find the brikal client", "none beside this program nor on PATH (give -brikal PATH)");
}

// If the lookup fails, both parts stay "?", so such peers all count as one host.
Peer PeerOf(const void* addr, unsigned len) {
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  ::getnameinfo(static_cast<const sockaddr*>(addr), len, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
  std::string h = host;
  // Without the prefix, an IPv4 client has the same host text on a dual-stack socket as on an IPv4
  // one, and so one count in the per-address limits.
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);  // IPv4 on a dual-stack socket
  const bool v6 = h.find(':') != std::string::npos;
  return {h, (v6 ? "[" + h + "]" : h) + ":" + port};
}

// An idle peer that vanished is noticed after 30 s of silence and three probes 10 s apart, 60 s in
// all; the user timeout gives sent but unacknowledged data the same 60 s. Results are ignored, so
// a socket that rejects an option is still served.
void TuneSocket(int fd) {
  int on = 1, idle = 30, interval = 10, count = 3;
  unsigned int userTimeout = 60 * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keys and frames are small
  // Far above a game's screen over any round trip (256 KiB per 200 ms is 1.3 MB/s).
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
}

Result<std::string> TCPListenAddress(const std::string& text, int defaultPort, const std::string& what) {
  if (text.find_first_of("/\\") != std::string::npos) {
    return Error::Failed("listen on " + text, what + " served on TCP addresses only");
  }
  const std::string port = std::to_string(defaultPort);
  if (text.empty()) return ":" + port;
  if (text.front() == '[' && text.back() == ']') return text + ":" + port;
  // With default port 22, "localhost" and "localhost:" both become "localhost:22", while
  // "localhost:80" is returned as given. Bracketed hosts are handled before this, as their last
  // colon may belong to the address.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return text + ":" + port;
  if (colon + 1 == text.size()) return text + port;
  return text;
}

}  // namespace brikal::server::hosted
