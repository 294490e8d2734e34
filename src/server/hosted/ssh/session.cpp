// An SSH session: the handshake under its deadline, authentication that lets everyone in, a
// pseudo terminal with the client in it, keys in and screen out, and the end: the client's
// exit status goes back to the SSH client, and a dropped connection hangs up the client.
#include "server/hosted/ssh/session.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <linux/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <cstring>

#include "base/escape.h"
#include "base/posix.h"
#include "game/player.h"

namespace brikal::server::ssh {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kMaxLoggedText = 64;    // of a user name or command in a log line
constexpr auto kDrain = std::chrono::seconds(1);      // for the last output of an exited client
constexpr auto kFarewell = std::chrono::seconds(1);   // for the SSH client to close after that

int Millis(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000 * 1000));
}

std::string Shown(const char* text) {
  std::string s = text == nullptr ? "" : text;
  if (s.size() > kMaxLoggedText) s = s.substr(0, kMaxLoggedText) + "...";
  return EscapeControls(s);
}

std::string Seconds(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s";
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGABRT: return "ABRT";
    case SIGALRM: return "ALRM";
    case SIGFPE: return "FPE";
    case SIGHUP: return "HUP";
    case SIGILL: return "ILL";
    case SIGINT: return "INT";
    case SIGKILL: return "KILL";
    case SIGPIPE: return "PIPE";
    case SIGQUIT: return "QUIT";
    case SIGSEGV: return "SEGV";
    case SIGTERM: return "TERM";
    case SIGUSR1: return "USR1";
    case SIGUSR2: return "USR2";
    default: return nullptr;
  }
}

// The bytes the peer has acknowledged on a TCP socket so far; nothing when the kernel does not
// say.
std::optional<uint64_t> AckedBytes(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return std::nullopt;
  }
  return info.tcpi_bytes_acked;
}

class Session {
 public:
  Session(const Context& ctx, ssh_session s, std::string peer, hosted::Admission::Ticket& ticket,
          const std::atomic<bool>& evicted)
      : ctx_(ctx), s_(s), peer_(std::move(peer)), ticket_(ticket), evicted_(evicted) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Run();

 private:
  // Refusals are logged once per kind and session, so a flood of requests is one line.
  enum Refusal : unsigned {
    kHandshake = 1,
    kCommand = 2,
    kSubsystem = 4,
    kNoTerminal = 8,
    kForwarding = 16,
    kX11 = 32,
    kAgent = 64,
  };
  void refuse(Refusal kind, const std::string& what);
  std::string who() const;

  bool keyExchange(Clock::time_point deadline);
  bool gone() const;
  bool poll(int timeoutMs);
  void play();
  void end();

  bool openTerminal(const char* term, int cols, int rows, int px, int py);
  bool startClient();
  void watchMaster();
  void watchSocket();
  bool takingOutput();
  void pumpOutput();
  void pullInput();

  // libssh callbacks
  static int OnAuthNone(ssh_session, const char* user, void* self);
  static int OnAuthPassword(ssh_session, const char* user, const char* password, void* self);
  static int OnAuthPubkey(ssh_session, const char* user, ssh_key_struct*, char state, void* self);
  static ssh_channel OnOpenSession(ssh_session, void* self);
  static int OnMessage(ssh_session, ssh_message msg, void* self);
  static int OnPty(ssh_session, ssh_channel, const char* term, int cols, int rows, int py, int px, void* self);
  static int OnShell(ssh_session, ssh_channel, void* self);
  static int OnExec(ssh_session, ssh_channel, const char* command, void* self);
  static int OnSubsystem(ssh_session, ssh_channel, const char* name, void* self);
  static int OnEnv(ssh_session, ssh_channel, const char*, const char*, void*) { return -1; }
  static int OnWindowChange(ssh_session, ssh_channel, int cols, int rows, int py, int px, void* self);
  static int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self);
  static void OnClose(ssh_session, ssh_channel, void* self);
  static void OnAgent(ssh_session, ssh_channel, void* self);
  static int OnMasterReady(socket_t, int revents, void* self);
  static int OnChildExit(socket_t, int revents, void* self);
  static int OnStop(socket_t, int revents, void* self);

  const Context& ctx_;
  ssh_session s_;
  const std::string peer_;
  hosted::Admission::Ticket& ticket_;
  const std::atomic<bool>& evicted_;  // set when admission closes this handshake for room
  const Clock::time_point accepted_ = Clock::now();
  ssh_event event_ = nullptr;
  ssh_server_callbacks_struct serverCallbacks_{};
  ssh_channel_callbacks_struct channelCallbacks_{};
  ssh_channel channel_ = nullptr;
  std::string user_;
  bool authenticated_ = false;
  unsigned refused_ = 0;
  bool stop_ = false;
  bool closed_ = false;  // the SSH client closed the channel

  std::unique_ptr<hosted::Terminal> term_;
  bool watching_ = false;  // the terminal is in event_
  bool masterDone_ = false;
  bool reading_ = true;    // the SSH socket is in event_; off while the keys held are full
  // The peer's progress at taking output: whether output waits unsent, the bytes the peer had
  // acknowledged when last looked at, and when it last took any.
  bool backedUp_ = false;
  uint64_t acked_ = 0;
  Clock::time_point tookOutput_ = Clock::now();

  bool watchingChild_ = false;  // the client's pidfd is in event_
  bool exited_ = false;
  Clock::time_point started_{}, exitedAt_{};
};

Session::~Session() {
  if (event_ != nullptr) {
    if (reading_) ssh_event_remove_session(event_, s_);
    ssh_event_free(event_);
  }
}

std::string Session::who() const { return user_.empty() ? peer_ : Shown(user_.c_str()) + " from " + peer_; }

void Session::refuse(Refusal kind, const std::string& what) {
  if ((refused_ & kind) != 0) return;
  refused_ |= kind;
  ctx_.log("SSH refused " + who() + ": " + what);
}

bool Session::gone() const {
  return stop_ || closed_ || evicted_.load() || (ssh_get_status(s_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(s_);
}

// One round of the session's event loop; false once the session has gone.
// Descriptors that have said their piece leave the event after the round, never inside their
// own callback.
bool Session::poll(int timeoutMs) {
  ssh_event_dopoll(event_, timeoutMs);  // an error shows in gone(); EINTR is one too
  if (exited_ && watchingChild_) {
    ssh_event_remove_fd(event_, term_->ExitFd());
    watchingChild_ = false;
  }
  return !gone();
}

void Session::Run() {
  const Clock::time_point deadline = accepted_ + ctx_.timing.handshake;
  ssh_callbacks_init(&serverCallbacks_);
  serverCallbacks_.userdata = this;
  serverCallbacks_.auth_none_function = OnAuthNone;
  serverCallbacks_.auth_password_function = OnAuthPassword;
  serverCallbacks_.auth_pubkey_function = OnAuthPubkey;
  serverCallbacks_.channel_open_request_session_function = OnOpenSession;
  ssh_set_server_callbacks(s_, &serverCallbacks_);
  ssh_set_auth_methods(s_, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
  ssh_set_message_callback(s_, OnMessage, this);
  ssh_set_blocking(s_, 0);
  if (!keyExchange(deadline)) return;

  event_ = ssh_event_new();
  if (event_ == nullptr || ssh_event_add_session(event_, s_) != SSH_OK ||
      ssh_event_add_fd(event_, ctx_.stopFd, POLLIN, OnStop, this) != SSH_OK) {
    return;
  }
  // Authentication, the session channel, the terminal and the shell request, all within the
  // handshake's deadline.
  while (term_ == nullptr || !term_->Started()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      refuse(kHandshake, "handshake not finished within " + Seconds(ctx_.timing.handshake));
      return;
    }
    // Woken now and then to see whether admission closed this handshake.
    if (!poll(std::min(Millis(deadline - now) + 1, 100))) return;
  }
  play();
  end();
}

bool Session::keyExchange(Clock::time_point deadline) {
  for (;;) {
    const int rc = ssh_handle_key_exchange(s_);
    if (rc == SSH_OK) return true;
    if (rc != SSH_AGAIN) return false;  // not an SSH client, or it gave up
    const auto now = Clock::now();
    if (now >= deadline) {
      refuse(kHandshake, "handshake not finished within " + Seconds(ctx_.timing.handshake));
      return false;
    }
    if (evicted_.load()) return false;
    pollfd fds[2] = {{ssh_get_fd(s_), POLLIN, 0}, {ctx_.stopFd, POLLIN, 0}};
    if ((ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) != 0) fds[0].events |= POLLOUT;
    if (::poll(fds, 2, std::min(Millis(deadline - now) + 1, 100)) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
  }
}

void Session::play() {
  ctx_.log("SSH session of " + who() + " as " + game::Nickname(user_) + " started");
  while (!gone()) {
    if (exited_ && (masterDone_ || Clock::now() - exitedAt_ >= kDrain)) break;
    if (!takingOutput()) {
      ctx_.log("SSH session of " + who() + " closed: took no output for " + Seconds(ctx_.timing.writeDeadline));
      break;
    }
    watchMaster();
    watchSocket();
    int timeout = -1;
    if (term_->HeldInput() > 0 || !reading_) timeout = 20;  // the terminal was full: try again soon
    if (backedUp_) timeout = 200;  // the peer is slow: see whether it takes anything
    if (exited_) timeout = 50;
    poll(timeout);
    pullInput();
  }
}

// The client's end. An exited client's status goes to the SSH client, which then closes; a
// client whose connection dropped (or whose service stops) is hung up, given a grace to
// leave, then killed; either way it is reaped here.
void Session::end() {
  if (!exited_ && watching_) ssh_event_remove_fd(event_, term_->Master());
  watching_ = false;
  const int status = term_->End(ctx_.timing.hangupGrace);
  const std::string lasted = Seconds(Clock::now() - started_);
  const std::string how = exited_ ? hosted::EndText(status) : "the SSH connection closed";
  ctx_.log("SSH session of " + who() + " as " + game::Nickname(user_) + " ended after " + lasted + ": " + how);
  if (!exited_ || gone()) return;
  if (WIFEXITED(status)) {
    ssh_channel_request_send_exit_status(channel_, WEXITSTATUS(status));
  } else {
    const char* name = SignalName(WTERMSIG(status));
    ssh_channel_request_send_exit_signal(channel_, name != nullptr ? name : "KILL", WCOREDUMP(status) ? 1 : 0, "", "");
  }
  ssh_channel_send_eof(channel_);
  ssh_channel_close(channel_);
  const auto until = Clock::now() + kFarewell;
  while (Clock::now() < until && poll(50)) {
  }
}

// --- The terminal and the client -------------------------------------------------------------

bool Session::openTerminal(const char* term, int cols, int rows, int px, int py) {
  if (term_ != nullptr) return false;
  auto t = hosted::Terminal::Open(term == nullptr ? "" : term, cols, rows, px, py);
  if (!t) return false;
  term_ = std::move(t.value());
  return true;
}

bool Session::startClient() {
  if (!ticket_.Promote()) return false;  // admission logged it
  if (Status st = term_->Start(ctx_, user_, ticket_.Host()); !st) {
    ctx_.log("SSH session of " + who() + ": " + st.error().message);
    if (!term_->Started()) return false;
    closed_ = true;  // started but cannot be watched: end it as if the connection closed
    return true;
  }
  started_ = Clock::now();
  watchingChild_ = ssh_event_add_fd(event_, term_->ExitFd(), POLLIN, OnChildExit, this) == SSH_OK;
  if (!watchingChild_) {
    ctx_.log("SSH session of " + who() + ": cannot watch the client");
    closed_ = true;
  }
  return true;
}

// The terminal's output is read only while the SSH client has window for it and libssh holds
// none of it unsent, so a client that does not read slows the game's client down instead of
// filling our memory.
void Session::watchMaster() {
  const bool pending = (ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) != 0;
  const bool want = !masterDone_ && term_->Master() >= 0 && !pending && ssh_channel_window_size(channel_) > 0;
  if (want == watching_) return;
  if (want) {
    watching_ = ssh_event_add_fd(event_, term_->Master(), POLLIN, OnMasterReady, this) == SSH_OK;
  } else {
    ssh_event_remove_fd(event_, term_->Master());
    watching_ = false;
  }
}

// The SSH socket is read only while the keys held (ours and those libssh has decoded but we
// have not taken) are below the bound; the rest waits in the peer's own buffers.
void Session::watchSocket() {
  const int decoded = ssh_channel_poll(channel_, 0);
  const std::size_t held = term_->HeldInput() + static_cast<std::size_t>(std::max(decoded, 0));
  const bool want = held < hosted::kMaxInput;
  if (want == reading_) return;
  if (want) {
    reading_ = ssh_event_add_session(event_, s_) == SSH_OK;
  } else {
    ssh_event_remove_session(event_, s_);
    reading_ = false;
  }
}

// False once output has waited unsent for the write deadline without the peer taking a byte.
// Taking is the peer acknowledging more bytes: the socket's queue may look as full as before
// because what it took was refilled at once.
bool Session::takingOutput() {
  const auto now = Clock::now();
  const std::optional<uint64_t> acked = AckedBytes(ssh_get_fd(s_));
  if ((ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) == 0 || !acked) {  // unknown: not judged
    backedUp_ = false;
    tookOutput_ = now;
    return true;
  }
  if (!backedUp_ || *acked != acked_) tookOutput_ = now;
  backedUp_ = true;
  acked_ = *acked;
  return now - tookOutput_ < ctx_.timing.writeDeadline;
}

void Session::pumpOutput() {
  char buf[kReadChunk];
  for (int round = 0; round < 4; ++round) {
    const uint32_t window = ssh_channel_window_size(channel_);
    if (window == 0 || (ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) != 0) return;
    const long n = term_->Read(buf, std::min<std::size_t>(window, sizeof buf));
    if (n > 0) {
      if (ssh_channel_write(channel_, buf, static_cast<uint32_t>(n)) == SSH_ERROR) return;
      continue;
    }
    if (n < 0) masterDone_ = true;  // the client's side is closed
    return;
  }
}

// Keys libssh decoded while the terminal had no room, taken as room frees up.
void Session::pullInput() {
  term_->Flush();
  char buf[4096];
  while (channel_ != nullptr && term_->HeldInput() < hosted::kMaxInput) {
    const std::size_t room = std::min(sizeof buf, hosted::kMaxInput - term_->HeldInput());
    const int n = ssh_channel_read_nonblocking(channel_, buf, static_cast<uint32_t>(room), 0);
    if (n <= 0) return;
    term_->Input(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// --- Callbacks -------------------------------------------------------------------------------

int Session::OnAuthNone(ssh_session, const char* user, void* self) {
  auto* s = static_cast<Session*>(self);
  s->user_ = user == nullptr ? "" : user;
  s->authenticated_ = true;
  return SSH_AUTH_SUCCESS;
}

int Session::OnAuthPassword(ssh_session session, const char* user, const char*, void* self) {
  return OnAuthNone(session, user, self);  // the password is neither kept nor looked at
}

int Session::OnAuthPubkey(ssh_session session, const char* user, ssh_key_struct*, char state, void* self) {
  // A probe is answered "acceptable"; the signed request logs the user in.
  if (state == SSH_PUBLICKEY_STATE_NONE) return SSH_AUTH_SUCCESS;
  if (state != SSH_PUBLICKEY_STATE_VALID) return SSH_AUTH_DENIED;
  return OnAuthNone(session, user, self);
}

ssh_channel Session::OnOpenSession(ssh_session session, void* self) {
  auto* s = static_cast<Session*>(self);
  if (!s->authenticated_ || s->channel_ != nullptr) return nullptr;  // one session channel
  s->channel_ = ssh_channel_new(session);
  if (s->channel_ == nullptr) return nullptr;
  ssh_callbacks_init(&s->channelCallbacks_);
  s->channelCallbacks_.userdata = s;
  s->channelCallbacks_.channel_pty_request_function = OnPty;
  s->channelCallbacks_.channel_shell_request_function = OnShell;
  s->channelCallbacks_.channel_exec_request_function = OnExec;
  s->channelCallbacks_.channel_subsystem_request_function = OnSubsystem;
  s->channelCallbacks_.channel_env_request_function = OnEnv;
  s->channelCallbacks_.channel_pty_window_change_function = OnWindowChange;
  s->channelCallbacks_.channel_data_function = OnData;
  s->channelCallbacks_.channel_close_function = OnClose;
  s->channelCallbacks_.channel_auth_agent_req_function = OnAgent;
  ssh_set_channel_callbacks(s->channel_, &s->channelCallbacks_);
  return s->channel_;
}

// Requests no callback took: forwarding of every kind is refused (and logged); the rest get
// libssh's default answer, which is a refusal too.
int Session::OnMessage(ssh_session, ssh_message msg, void* self) {
  auto* s = static_cast<Session*>(self);
  const int type = ssh_message_type(msg);
  const int subtype = ssh_message_subtype(msg);
  if ((type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_DIRECT_TCPIP) ||
      (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD)) {
    s->refuse(kForwarding, "port forwarding");
  } else if ((type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_X11) ||
             (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_X11)) {
    s->refuse(kX11, "X11 forwarding");
  }
  return 1;
}

int Session::OnPty(ssh_session, ssh_channel, const char* term, int cols, int rows, int py, int px, void* self) {
  auto* s = static_cast<Session*>(self);
  return s->openTerminal(term, cols, rows, px, py) ? SSH_OK : SSH_ERROR;
}

int Session::OnShell(ssh_session, ssh_channel, void* self) {
  auto* s = static_cast<Session*>(self);
  if (s->term_ != nullptr && s->term_->Started()) return SSH_ERROR;
  if (s->term_ == nullptr) {
    s->refuse(kNoTerminal, "no terminal requested (the game needs one: ssh -t)");
    return SSH_ERROR;
  }
  return s->startClient() ? SSH_OK : SSH_ERROR;
}

int Session::OnExec(ssh_session session, ssh_channel channel, const char* command, void* self) {
  if (command == nullptr || *command == '\0') return OnShell(session, channel, self);
  static_cast<Session*>(self)->refuse(kCommand, "command \"" + Shown(command) + "\" (only the game runs here)");
  return SSH_ERROR;
}

int Session::OnSubsystem(ssh_session, ssh_channel, const char* name, void* self) {
  static_cast<Session*>(self)->refuse(kSubsystem, "subsystem \"" + Shown(name) + "\"");
  return SSH_ERROR;
}

int Session::OnWindowChange(ssh_session, ssh_channel, int cols, int rows, int py, int px, void* self) {
  auto* s = static_cast<Session*>(self);
  if (s->term_ == nullptr || !s->term_->Resize(cols, rows, px, py)) return SSH_ERROR;
  return SSH_OK;
}

int Session::OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self) {
  auto* s = static_cast<Session*>(self);
  if (is_stderr != 0 || s->term_ == nullptr) return static_cast<int>(len);  // nobody to read it
  // What does not fit stays with libssh (its window then closes on the sender), and the socket
  // is not read while that and ours pass the bound.
  return static_cast<int>(s->term_->Input(std::string_view(static_cast<const char*>(data), len)));
}

void Session::OnClose(ssh_session, ssh_channel, void* self) { static_cast<Session*>(self)->closed_ = true; }

// libssh answers nothing to this request either way; we only note it. No agent channel is
// ever opened, so the forwarding never happens.
void Session::OnAgent(ssh_session, ssh_channel, void* self) {
  static_cast<Session*>(self)->refuse(kAgent, "agent forwarding");
}

int Session::OnMasterReady(socket_t, int revents, void* self) {
  auto* s = static_cast<Session*>(self);
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) s->pumpOutput();
  return 0;
}

int Session::OnChildExit(socket_t, int, void* self) {
  auto* s = static_cast<Session*>(self);
  if (!s->exited_) s->exitedAt_ = Clock::now();
  s->exited_ = true;
  return 0;
}

int Session::OnStop(socket_t, int, void* self) {
  static_cast<Session*>(self)->stop_ = true;
  return 0;
}

}  // namespace

void RunSession(const Context& ctx, ssh_session session, const std::string& peer, hosted::Admission::Ticket& ticket,
                const std::atomic<bool>& evicted) {
  Session s(ctx, session, peer, ticket, evicted);
  s.Run();
}

}  // namespace brikal::server::ssh
