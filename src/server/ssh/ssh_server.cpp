// The SSH service: its listener and limits, its private directory and socket, and one task per
// SSH session.
#include "server/ssh/ssh_server.h"

#include <fcntl.h>
#include <libssh/server.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/mutex.h"
#include "base/host_port.h"
#include "base/posix.h"
#include "base/task.h"
#include "base/task_group.h"
#include "server/ssh/host_key.h"
#include "server/ssh/session.h"

namespace brikal::server::ssh {

namespace {

// The pause after a failed poll or accept. It is spent polling stopFd, so a stop cuts it short.
constexpr int kBackoffMs = 100;

// The file type is checked as well because directories usually carry the execute bit too. stat
// follows symbolic links, so a link to a program passes.
bool Executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct Peer {
  std::string host;  // the per-address limit counts by this
  std::string text;  // host:port for the log
};

// Numeric output only, so no name lookup can hold up the accept loop. If the conversion fails the
// host stays "?", and such peers share one per-address count.
Peer PeerOf(const sockaddr_storage& ss, socklen_t len) {
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  ::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
  std::string h = host;
  // The prefix is seven characters long. Without it an IPv4 peer has the same key in the
  // per-address count whichever kind of socket took the connection.
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);  // IPv4 on a dual-stack socket
  const bool v6 = h.find(':') != std::string::npos;
  // An IPv6 host is put in brackets so that its own colons cannot be confused with the one before
  // the port.
  return {h, (v6 ? "[" + h + "]" : h) + ":" + port};
}

// Dead peers are noticed within about a minute, also while a game draws nothing.
void KeepAlive(int fd) {
  // The first probe goes out after 30 s of silence and three go unanswered 10 s apart: 30 + 3 * 10
  // = 60 s.
  int on = 1, idle = 30, interval = 10, count = 3;
  // In milliseconds. Keepalive probes are not sent while written data waits for an
  // acknowledgement, so this limit covers a peer that vanishes in the middle of output.
  unsigned int userTimeout = 60 * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keys and frames are small
}

// The caller owns the returned descriptor. It is non-blocking so that accept cannot hang when a
// connection is gone again between poll and accept.
Result<int> ListenLocal(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // A path that fills the whole array is refused too: one byte must remain for the terminating
  // zero, which the zeroed struct supplies after the copy.
  if (path.size() >= sizeof sa.sun_path) return Error{"socket path too long"};
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error{ErrnoText(errno)};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Error{ErrnoText(err)};
  }
  return fd;
}

}  // namespace

// Fills in the default port where the text has none: an empty text becomes ":port", while "host"
// and "host:" both become "host:port". A text with something after its last colon is returned as
// it is, and its port is only checked later, in Service::listen().
Result<std::string> SSHListenAddress(const std::string& text) {
  if (text.find_first_of("/\\") != std::string::npos) {
    return Error::Failed("listen on " + text, "SSH is served on TCP addresses only");
  }
  const std::string port = std::to_string(kDefaultSSHPort);
  if (text.empty()) return ":" + port;
  if (text.front() == '[' && text.back() == ']') return text + ":" + port;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return text + ":" + port;
  if (colon + 1 == text.size()) return text + port;
  return text;
}

// Looks at the given path, or else beside this program and then along PATH. A given path that does
// not work is an error and does not fall back to the search. The result has to be absolute,
// because each client is started with the service's private directory as its working directory.
Result<std::string> FindClient(const std::string& given) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!given.empty()) {
    const std::string path = fs::absolute(given, ec).lexically_normal().string();
    if (ec || !Executable(path)) return Error::Failed("find the brikal client", given + " is not an executable file");
    return path;
  }
  // The link names the running program itself, so its directory is found however the program was
  // started.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string beside = (self.parent_path() / "brikal").string();
    if (Executable(beside)) return beside;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    // For "/a:/b", five characters long, start is 0, then 3, then 6, which ends the loop. When no
    // colon is left, end becomes the size, so the last entry is looked at too.
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string dir = dirs.substr(start, end - start);
      // Empty and relative entries are passed over, as they would depend on the current directory.
      if (!dir.empty() && dir.front() == '/' && Executable(dir + "/brikal")) return dir + "/brikal";
      start = end + 1;
    }
  }
  return Error::Failed("find the brikal client", "none beside this program nor on PATH (give -brikal PATH)");
}

// A running service: one task accepts connections on both listeners, and each SSH session gets a
// task of its own. Start() fills in everything but the session counts before the first task runs,
// and Stop() joins the tasks before it takes anything apart, so only the counts need the mutex.
class Service {
 public:
  ~Service() { Stop(); }

  static Result<std::unique_ptr<Service>> Start(const SSHServer& cfg, IncomingQueue& queue, net::EventLoops& loops);
  void Stop();
  int Port() const { return port_; }

 private:
  Service(const SSHServer& cfg, IncomingQueue& queue, net::EventLoops& loops)
      : queue_(queue), loops_(loops), max_(cfg.MaxSessions) {}

  Status listen(const std::string& address);
  void acceptLoop();
  void acceptPlayer();
  void acceptSSH();
  // Counts a connection in, or says why it is refused.
  std::string admit(const Peer& peer);
  void release(const Peer& peer);
  void log(const std::string& line) { ctx_.log(line); }

  // Sessions hold a reference to this, so it may change only before the first one starts or after
  // the last has been joined.
  Context ctx_;
  IncomingQueue& queue_;
  net::EventLoops& loops_;  // where the players joining through the private socket are served
  const int64_t max_;
  ssh_bind bind_ = nullptr;
  int listenFd_ = -1;  // owned by bind_
  int localFd_ = -1;   // the private socket, when the service opened one
  std::string localPath_;
  int port_ = 0;

  Mutex mu_;
  // The sum of the counts in perAddress_. An admit() that returns an empty string must be matched
  // by exactly one release().
  int64_t total_ GUARDED_BY(mu_) = 0;
  std::map<std::string, int> perAddress_ GUARDED_BY(mu_);

  std::atomic<bool> stopped_{false};
  TaskGroup sessions_;
  Task accept_;
};

// Each early return destroys the half-built service, and its destructor runs Stop(), which undoes
// the steps taken so far. Stop() therefore has to cope with members that were never set.
Result<std::unique_ptr<Service>> Service::Start(const SSHServer& cfg, IncomingQueue& queue, net::EventLoops& loops) {
  std::unique_ptr<Service> s(new Service(cfg, queue, loops));
  Context& ctx = s->ctx_;
  ctx.timing = cfg.timing;
  // Without a logger the lines are discarded, so callers of log() need not check.
  ctx.log = [logger = cfg.Logger](const std::string& line) {
    if (logger) logger->Send(line);
  };
  // Written once by Stop() and not read by the tasks that watch it, so it stays readable and wakes
  // the accept loop and all the sessions.
  ctx.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ctx.stopFd < 0) return Error::Failed("start the SSH service", ErrnoText(errno));

  auto address = SSHListenAddress(cfg.ListenAddress);
  if (!address) return address.error();
  auto client = FindClient(cfg.BrikalBinary);
  if (!client) return client.error();
  ctx.client = *client;

  auto key = cfg.HostKeyFile.empty() ? NewHostKey() : LoadOrCreateHostKey(cfg.HostKeyFile);
  if (!key) return key.error();
  const std::string fingerprint = key->fingerprint;

  // The clients' home: a directory of our own that nobody else may enter.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/brikal-ssh-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return Error::Failed("make a directory for the SSH clients", ErrnoText(errno));
  // Set only after mkdtemp has succeeded and replaced the X's in place, because Stop() deletes
  // whatever directory this names.
  ctx.home = dir;
  // With no socket given, the service opens one in its own directory and passes the players who
  // connect there to the queue itself. Otherwise the clients connect to the given socket and the
  // accept loop sees only SSH connections.
  if (cfg.ClientSocket.empty()) {
    s->localPath_ = dir + "/brikal.sock";
    auto fd = ListenLocal(s->localPath_);
    if (!fd) return Error::Failed("listen on " + s->localPath_, fd.error().message);
    s->localFd_ = *fd;
    ctx.socket = s->localPath_;
  } else {
    std::error_code ec;
    // Made absolute because the clients run in another working directory, where a relative path
    // would lead elsewhere.
    ctx.socket = std::filesystem::absolute(cfg.ClientSocket, ec).string();
    if (ec) ctx.socket = cfg.ClientSocket;
  }

  s->bind_ = ssh_bind_new();
  if (s->bind_ == nullptr) return Error::Failed("start the SSH service", "out of memory");
  bool no = false;
  ssh_bind_options_set(s->bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);  // no configuration files
  // get() leaves the key with its smart pointer during the import, so a failure here still frees
  // it.
  if (ssh_bind_options_set(s->bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key->key.get()) != SSH_OK) {
    return Error::Failed("start the SSH service", ssh_get_error(s->bind_));
  }
  key->key.release();  // the bind owns the key once it took it
  if (Status st = s->listen(*address); !st) return st.error();

  if (cfg.HostKeyFile.empty()) {
    s->log("SSH host key " + fingerprint +
           " kept in memory: clients will see a new key at each start (keep one with -ssh-host-key FILE)");
  } else {
    s->log("SSH host key " + fingerprint + (key->created ? " created in " : " read from ") +
           EscapeControls(cfg.HostKeyFile));
  }
  s->log("SSH service on " + EscapeControls(*address) + " (port " + std::to_string(s->port_) + ") runs " +
         EscapeControls(ctx.client) + ", at most " + std::to_string(s->max_) + " sessions, " +
         std::to_string(kMaxSessionsPerAddress) + " per address");

  // The task uses a plain pointer. That holds because the service lives on the heap, where moving
  // the unique_ptr does not move it, and because its destructor joins the task.
  Service* raw = s.get();
  auto task = Task::Start([raw](const StopToken&) { raw->acceptLoop(); });
  if (!task) return Error::Failed("start the SSH service", task.error().message);
  s->accept_ = std::move(task.value());
  return s;
}

Status Service::listen(const std::string& address) {
  const auto [host, port] = SplitHostPort(address);
  const auto failed = [&](const std::string& cause) { return Error::Failed("listen on " + address, cause); };
  if (!ParsePort(port)) return failed("invalid port");
  if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT_STR, port.c_str()) != SSH_OK) {
    return failed(ssh_get_error(bind_));
  }
  // Every interface: a dual-stack socket, or IPv4 alone where IPv6 is missing.
  const std::vector<std::string> tries = host.empty() || host == "*" ? std::vector<std::string>{"::", "0.0.0.0"}
                                                                    : std::vector<std::string>{host};
  std::string cause;
  // The first address that binds and listens wins and clears the cause left by an earlier failure.
  // If none does, the error of the last one is reported.
  for (const std::string& h : tries) {
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, h.c_str()) == SSH_OK && ssh_bind_listen(bind_) == SSH_OK) {
      cause.clear();
      break;
    }
    cause = ssh_get_error(bind_);
  }
  if (!cause.empty()) return failed(cause);
  listenFd_ = ssh_bind_get_fd(bind_);
  ::fcntl(listenFd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
  port_ = LocalPort(listenFd_);
  return {};
}

void Service::acceptLoop() {
  for (;;) {
    pollfd fds[3] = {{ctx_.stopFd, POLLIN, 0}, {listenFd_, POLLIN, 0}, {localFd_, POLLIN, 0}};
    // Without a private socket only the first two entries are polled, and the third keeps the zero
    // revents it was initialised with.
    const int n = ::poll(fds, localFd_ >= 0 ? 3 : 2, -1);
    if (n < 0) {
      if (errno != EINTR) ::poll(fds, 1, kBackoffMs);
      continue;
    }
    // Looked at before the listeners, so that nothing more is accepted once the stop is seen.
    if (fds[0].revents != 0) return;
    if (fds[2].revents != 0) acceptPlayer();
    if (fds[1].revents != 0) acceptSSH();
  }
}

// A client of ours joining the lobby through the private socket.
void Service::acceptPlayer() {
  const int c = ::accept4(localFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    // Out of descriptors or memory, the connection stays in the backlog and the listener stays
    // readable, so without a pause the loop would spin. Other errors concern the one connection
    // and need no wait.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      pollfd w{ctx_.stopFd, POLLIN, 0};
      ::poll(&w, 1, kBackoffMs);
    }
    return;
  }
  auto conn = net::Conn::NewServerConn(c, loops_, ctx_.timing.conn);
  if (!conn) {
    log("refused connection on " + EscapeControls(localPath_) + ": " + EscapeControls(conn.error().message));
    return;
  }
  IncomingPlayer player;
  player.Name = "Anonymous";
  player.Conn = *conn;
  // A queue that does not take the player leaves nobody to serve the connection, so it is closed
  // here.
  if (!queue_.Send(std::move(player))) (*conn)->Close();
}

void Service::acceptSSH() {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const int c = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (c < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      log(std::string("SSH: failed to accept a connection: ") + ErrnoText(errno));
      pollfd w{ctx_.stopFd, POLLIN, 0};
      ::poll(&w, 1, kBackoffMs);
    }
    return;
  }
  const Peer peer = PeerOf(ss, len);
  // The limits are applied before any SSH state exists, so a refusal costs only the accept and a
  // log line. Past this point the peer is counted in, and each way out has to release it once.
  if (const std::string why = admit(peer); !why.empty()) {
    ::close(c);
    log("SSH refused " + peer.text + ": " + why);
    return;
  }
  KeepAlive(c);
  ssh_session session = ssh_new();
  if (session == nullptr || ssh_bind_accept_fd(bind_, session, c) != SSH_OK) {
    log("SSH refused " + peer.text + ": " + (session != nullptr ? ssh_get_error(bind_) : "out of memory"));
    // The session may have taken the socket already; then freeing it closes the socket.
    const bool taken = session != nullptr && ssh_get_fd(session) == c;
    if (session != nullptr) ssh_free(session);
    if (!taken) ::close(c);
    release(peer);
    return;
  }
  // The task takes over the session and its place in the counts. peer is captured by value, as the
  // local one is gone once this method returns.
  Status st = sessions_.Spawn([this, session, peer](const StopToken&) {
    RunSession(ctx_, session, peer.text);  // the client is reaped when it returns
    release(peer);
    ssh_disconnect(session);
    ssh_free(session);
  });
  // The task did not start, so the cleanup at its end is done here instead.
  if (!st) {
    log("SSH refused " + peer.text + ": " + st.error().message);
    ssh_free(session);
    release(peer);
  }
}

std::string Service::admit(const Peer& peer) {
  MutexLock lock(mu_);
  // Checked before the map is touched, so a peer refused for the total leaves no entry behind.
  if (total_ >= max_) return std::to_string(max_) + " sessions already (-ssh-max-sessions)";
  // A new address starts at 0 here. The reference stays valid because the lock is held until the
  // method returns.
  int& mine = perAddress_[peer.host];
  if (mine >= kMaxSessionsPerAddress) {
    return std::to_string(kMaxSessionsPerAddress) + " sessions from " + peer.host + " already";
  }
  ++mine;
  ++total_;
  return {};
}

void Service::release(const Peer& peer) {
  MutexLock lock(mu_);
  --total_;
  auto it = perAddress_.find(peer.host);
  // An address leaves the map with its last session, so the map does not grow with every address
  // ever seen.
  if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
}

// Only the first call does the work, so an explicit shutdown followed by the destructor is fine.
// The order matters: wake the tasks, join them, and only then free what they were using.
void Service::Stop() {
  if (stopped_.exchange(true)) return;
  if (ctx_.stopFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(ctx_.stopFd, &one, sizeof one);
  }
  // The accept loop goes first, so that it cannot start a session while the group is being joined.
  accept_.Join();
  sessions_.StopAndJoin();  // each session hangs up and reaps its client
  // This closes the SSH listener too, which is why listenFd_ has no close of its own.
  if (bind_ != nullptr) ssh_bind_free(bind_);
  bind_ = nullptr;
  if (localFd_ >= 0) ::close(localFd_);
  localFd_ = -1;
  if (!ctx_.home.empty()) {
    std::error_code ec;
    // Only after the sessions have ended, since the directory is their clients' home and working
    // directory. A failure to remove it is ignored.
    std::filesystem::remove_all(ctx_.home, ec);  // the private socket with it
  }
  if (ctx_.stopFd >= 0) ::close(ctx_.stopFd);
  ctx_.stopFd = -1;
}

// --- The record ------------------------------------------------------------------------------

SSHServer::SSHServer() = default;
SSHServer::SSHServer(SSHServer&&) noexcept = default;
SSHServer::~SSHServer() { Shutdown("destroyed"); }

// An empty ListenAddress means no SSH service and counts as success, as does a call when there is
// a service already. A failed start leaves service_ unset, so it can be tried again.
Status SSHServer::Start(IncomingQueue& queue, net::EventLoops& loops) {
  if (ListenAddress.empty() || service_) return {};
  auto s = Service::Start(*this, queue, loops);
  if (!s) return s.error();
  service_ = std::move(s.value());
  return {};
}

void SSHServer::Host(IncomingQueue& queue, net::EventLoops& loops) {
  if (Status st = Start(queue, loops); !st) fatal(st.error().message);
}

// The stopped service is kept, so Port() still gives its port afterwards and a later Start() does
// nothing.
void SSHServer::Shutdown(const std::string&) {
  if (service_) service_->Stop();
}

int SSHServer::Port() const { return service_ ? service_->Port() : 0; }

}  // namespace brikal::server::ssh
