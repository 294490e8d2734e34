// The SSH service: its listener and limits, its private directory and socket, and one task per
// SSH session.
#include "server/hosted/ssh/ssh_server.h"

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
#include "server/hosted/ssh/host_key.h"
#include "server/hosted/ssh/session.h"

namespace brikal::server::ssh {

namespace {

// The length of a pause after a failed poll or accept. Both pauses poll the stop descriptor, so a
// stop cuts them short.
constexpr int kBackoffMs = 100;

}  // namespace

Result<std::string> SSHListenAddress(const std::string& text) {
  return hosted::TCPListenAddress(text, kDefaultSSHPort, "SSH is");
}

// One accept task takes connections and hands them to tasks in sessions_, which read ctx(),
// admission tickets and the log through this object. It therefore has to stay at one address and
// outlive those tasks; Stop, also run by the destructor, joins them before anything is freed.
class Service {
 public:
  ~Service() { Stop(); }

  static Result<std::unique_ptr<Service>> Start(const SSHServer& cfg, IncomingQueue& queue, net::EventLoops& loops);
  void Stop();
  int Port() const { return port_; }

 private:
  // admission_ takes its log from home_->Ctx(), so home_ has to stay declared before admission_:
  // members are initialized in declaration order, not in the order written here.
  Service(const SSHServer& cfg, std::unique_ptr<hosted::Home> home)
      : home_(std::move(home)),
        admission_("SSH", {.sessions = cfg.MaxSessions, .perAddress = static_cast<int>(cfg.MaxSessionsPerAddress)}, home_->Ctx().log) {}

  Status listen(const std::string& address);
  void acceptLoop();
  void acceptSSH();
  const Context& ctx() const { return home_->Ctx(); }
  void log(const std::string& line) const { ctx().log(line); }

  std::unique_ptr<hosted::Home> home_;  // goes in Stop, once every session has ended
  hosted::Admission admission_;
  ssh_bind bind_ = nullptr;
  int listenFd_ = -1;  // owned by bind_
  int port_ = 0;

  std::atomic<bool> stopped_{false};
  TaskGroup sessions_;
  Task accept_;
};

// Nothing accepts until the last step. An error return after s exists destroys it, and its
// destructor runs Stop, which frees the bind and the home built so far.
Result<std::unique_ptr<Service>> Service::Start(const SSHServer& cfg, IncomingQueue& queue, net::EventLoops& loops) {
  auto address = SSHListenAddress(cfg.ListenAddress);
  if (!address) return address.error();
  // The lambda keeps its own copy of the logger, so it does not refer to cfg later; with no logger
  // set, lines are dropped.
  auto logFn = [logger = cfg.Logger](const std::string& line) {
    if (logger) logger->Send(line);
  };
  auto home = hosted::Home::Start("ssh", cfg.BrikalBinary, cfg.ClientSocket, cfg.timing, logFn, queue, loops);
  if (!home) return home.error();
  std::unique_ptr<Service> s(new Service(cfg, std::move(home.value())));

  auto key = cfg.HostKeyFile.empty() ? NewHostKey() : LoadOrCreateHostKey(cfg.HostKeyFile);
  if (!key) return key.error();
  const std::string fingerprint = key->fingerprint;

  s->bind_ = ssh_bind_new();
  if (s->bind_ == nullptr) return Error::Failed("start the SSH service", "out of memory");
  bool no = false;
  ssh_bind_options_set(s->bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);  // no configuration files
  // If the import fails, key still owns the private key and frees it on return; release must come
  // after success, or both would free it.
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
         EscapeControls(s->ctx().client) + ", at most " + std::to_string(cfg.MaxSessions) + " sessions, " +
         std::to_string(cfg.MaxSessionsPerAddress) + " per address");

  // The task starts last because acceptLoop reads listenFd_ without a lock. Returning s moves the
  // pointer, not the object, so raw stays valid until Stop has joined the task.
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
  for (const std::string& h : tries) {
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, h.c_str()) == SSH_OK && ssh_bind_listen(bind_) == SSH_OK) {
      cause.clear();
      break;
    }
    cause = ssh_get_error(bind_);
  }
  if (!cause.empty()) return failed(cause);
  // The listener is made non-blocking because a connection that poll announced may be gone before
  // accept4 runs; a blocking accept would then hold the loop and keep it from seeing a stop.
  listenFd_ = ssh_bind_get_fd(bind_);
  ::fcntl(listenFd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
  port_ = LocalPort(listenFd_);
  return {};
}

void Service::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{ctx().stopFd, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      // The listener is left out of this wait, so an error that persists costs one retry per pause
      // instead of a busy loop.
      if (errno != EINTR) ::poll(fds, 1, kBackoffMs);
      continue;
    }
    // The stop is looked at first, so connections still queued at that moment are not taken.
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) acceptSSH();
  }
}

void Service::acceptSSH() {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Close-on-exec keeps this connection out of the client processes started for other sessions.
  const int c = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (c < 0) {
    // In these shortages the connection can stay queued and the listener readable, so poll would
    // return at once again and again; hence the pause. Other errors, such as a peer that already
    // left, go straight back to the loop.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      log(std::string("SSH: failed to accept a connection: ") + ErrnoText(errno));
      pollfd w{ctx().stopFd, POLLIN, 0};
      ::poll(&w, 1, kBackoffMs);
    }
    return;
  }
  const hosted::Peer peer = hosted::PeerOf(&ss, len);
  // Refused or evicted handshakes are closed at once, before any cryptography.
  auto evicted = std::make_shared<std::atomic<bool>>(false);
  // The callback just sets a flag, which the session's handshake loops check after waits of at
  // most 100 ms. The flag is shared because the callback and the session task may end in either
  // order.
  std::shared_ptr<hosted::Admission::Ticket> ticket =
      admission_.Arrive(peer.host, peer.text, [evicted] { evicted->store(true); });
  if (!ticket) {
    ::close(c);
    return;
  }
  hosted::TuneSocket(c);
  ssh_session session = ssh_new();
  if (session == nullptr || ssh_bind_accept_fd(bind_, session, c) != SSH_OK) {
    log("SSH refused " + peer.text + ": " + (session != nullptr ? ssh_get_error(bind_) : "out of memory"));
    // The session may have taken the socket already; then freeing it closes the socket.
    const bool taken = session != nullptr && ssh_get_fd(session) == c;
    // Ownership was read before this, as a freed session cannot be asked. Closing c a second time
    // could hit a descriptor another thread has just been given under the same number.
    if (session != nullptr) ssh_free(session);
    if (!taken) ::close(c);
    return;
  }
  // From here the task owns the session and shares the ticket. RunSession must return before
  // ssh_free, since the Session inside it still uses the handle in its destructor.
  Status st = sessions_.Spawn([this, session, peer, ticket, evicted](const StopToken&) {
    RunSession(ctx(), session, peer.text, *ticket, *evicted);  // the client is reaped when it returns
    ssh_disconnect(session);
    ssh_free(session);
  });
  // The task never ran, so the session is freed here, which also closes its socket.
  if (!st) {
    log("SSH refused " + peer.text + ": " + st.error().message);
    ssh_free(session);
  }
}

// The order matters: acceptLoop returns only when the stop descriptor is ready, so the home is
// stopped before the join. With the accept task gone no new session can be spawned while the
// others are joined, and the bind and home are freed after their last users. A repeated call
// returns at once.
void Service::Stop() {
  if (stopped_.exchange(true) || !home_) return;
  home_->Stop();
  accept_.Join();
  sessions_.StopAndJoin();  // each session hangs up and reaps its client
  if (bind_ != nullptr) ssh_bind_free(bind_);
  bind_ = nullptr;
  home_.reset();  // the private directory and socket go
}

// --- The record ------------------------------------------------------------------------------

SSHServer::SSHServer() = default;
SSHServer::SSHServer(SSHServer&&) noexcept = default;
// A moved-from record has no service, so this does nothing for it.
SSHServer::~SSHServer() { Shutdown("destroyed"); }

// An empty address means the service is off, which counts as success, as does a call when a
// service already exists.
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

// The stopped service is kept, so Port still answers with the port it had.
void SSHServer::Shutdown(const std::string&) {
  if (service_) service_->Stop();
}

int SSHServer::Port() const { return service_ ? service_->Port() : 0; }

}  // namespace brikal::server::ssh
