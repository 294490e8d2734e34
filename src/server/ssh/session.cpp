// An SSH session: the handshake under its deadline, authentication that lets everyone in, a
// pseudo terminal with the client in it, keys in and screen out, and the end: the client's
// exit status goes back to the SSH client, and a dropped connection hangs up the client.
#include "server/ssh/session.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/escape.h"
#include "base/posix.h"
#include "game/player.h"

namespace brikal::server::ssh {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxInput = 16 * 1024;  // keys held while the terminal has no room
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr int kMaxCols = 1000;                // a window larger than this is clamped: the
constexpr int kMaxRows = 500;                 // client draws every cell of its screen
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

winsize Size(int cols, int rows, int px, int py) {
  winsize w{};
  w.ws_col = static_cast<unsigned short>(cols <= 0 ? 80 : std::min(cols, kMaxCols));
  w.ws_row = static_cast<unsigned short>(rows <= 0 ? 24 : std::min(rows, kMaxRows));
  w.ws_xpixel = static_cast<unsigned short>(std::clamp(px, 0, 65535));
  w.ws_ypixel = static_cast<unsigned short>(std::clamp(py, 0, 65535));
  return w;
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

class Session {
 public:
  Session(const Context& ctx, ssh_session s, std::string peer) : ctx_(ctx), s_(s), peer_(std::move(peer)) {}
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
  void pumpOutput();
  void flushInput();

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

  int master_ = -1;   // the terminal, our side
  int slave_ = -1;    // its other side, held only until the client has it
  std::string term_;
  winsize size_{};
  bool watching_ = false;  // master_ is in event_
  bool masterDone_ = false;
  std::string input_;  // keys the terminal had no room for yet

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool watchingChild_ = false;  // pidfd_ is in event_
  bool exited_ = false;
  Clock::time_point started_{}, exitedAt_{};
};

Session::~Session() {
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, s_);
    ssh_event_free(event_);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::string Session::who() const { return user_.empty() ? peer_ : Shown(user_.c_str()) + " from " + peer_; }

void Session::refuse(Refusal kind, const std::string& what) {
  if ((refused_ & kind) != 0) return;
  refused_ |= kind;
  ctx_.log("SSH refused " + who() + ": " + what);
}

bool Session::gone() const {
  return stop_ || closed_ || (ssh_get_status(s_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(s_);
}

// One round of the session's event loop; false once the session has gone.
// Descriptors that have said their piece leave the event after the round, never inside their
// own callback.
bool Session::poll(int timeoutMs) {
  ssh_event_dopoll(event_, timeoutMs);  // an error shows in gone(); EINTR is one too
  if (exited_ && watchingChild_) {
    ssh_event_remove_fd(event_, pidfd_);
    watchingChild_ = false;
  }
  return !gone();
}

void Session::Run() {
  const Clock::time_point deadline = accepted_ + ctx_.timing.sshHandshake;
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
  while (pid_ < 0) {
    const auto now = Clock::now();
    if (now >= deadline) {
      refuse(kHandshake, "handshake not finished within " + Seconds(ctx_.timing.sshHandshake));
      return;
    }
    if (!poll(Millis(deadline - now) + 1)) return;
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
      refuse(kHandshake, "handshake not finished within " + Seconds(ctx_.timing.sshHandshake));
      return false;
    }
    pollfd fds[2] = {{ssh_get_fd(s_), POLLIN, 0}, {ctx_.stopFd, POLLIN, 0}};
    if ((ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) != 0) fds[0].events |= POLLOUT;
    if (::poll(fds, 2, Millis(deadline - now) + 1) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
  }
}

void Session::play() {
  ctx_.log("SSH session of " + who() + " as " + game::Nickname(user_) + " started");
  while (!gone()) {
    if (exited_ && (masterDone_ || Clock::now() - exitedAt_ >= kDrain)) break;
    watchMaster();
    int timeout = -1;
    if (!input_.empty()) timeout = 20;  // the terminal was full: try again soon
    if (exited_) timeout = 50;
    poll(timeout);
    flushInput();
  }
}

// The client's end. An exited client's status goes to the SSH client, which then closes; a
// client whose connection dropped (or whose service stops) is hung up, given a grace to
// leave, then killed; either way it is reaped here.
void Session::end() {
  if (!exited_) {
    ::kill(pid_, SIGHUP);
    if (watching_) ssh_event_remove_fd(event_, master_);
    watching_ = false;
    ::close(master_);  // the terminal hangs up too
    master_ = -1;
    pollfd p{pidfd_, POLLIN, 0};
    const auto until = Clock::now() + ctx_.timing.sshHangupGrace;
    for (;;) {
      const int n = ::poll(&p, 1, Millis(until - Clock::now()));
      if (n > 0 || (n == 0 && Clock::now() >= until) || (n < 0 && errno != EINTR)) break;
    }
    if (p.revents == 0) ::kill(pid_, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string lasted = Seconds(Clock::now() - started_);
  std::string how;
  if (!exited_) {
    how = "the SSH connection closed";
  } else if (WIFEXITED(status)) {
    how = "exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    how = "killed by signal " + std::to_string(WTERMSIG(status));
  }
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
  if (master_ >= 0) return false;
  term_ = CleanTerm(term == nullptr ? "" : term);
  size_ = Size(cols, rows, px, py);
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return false;
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    return false;
  }
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    ::close(m);
    return false;
  }
  termios t{};
  if (::tcgetattr(s, &t) == 0) {
    t.c_iflag |= IUTF8;  // the client runs in C.UTF-8: erase whole characters
    ::tcsetattr(s, TCSANOW, &t);
  }
  ::ioctl(m, TIOCSWINSZ, &size_);
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  master_ = m;
  slave_ = s;
  return true;
}

// The client in the terminal: no shell, arguments and environment made here alone (the peer
// chose only the name, cleaned into a nickname, and the terminal type, cleaned as well).
bool Session::startClient() {
  char slaveName[128];
  if (::ptsname_r(master_, slaveName, sizeof slaveName) != 0) return false;
  std::vector<std::string> args = {ctx_.client, "-server=" + ctx_.socket, "-nick=" + game::Nickname(user_)};
  std::vector<std::string> env = {"TERM=" + term_, "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + ctx_.home,
                                  "BRIKAL_HOSTED=1"};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizer builds (tests only) hand their settings on, so a client's reports land where
  // the test looks for them.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
#endif
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own, so the terminal becomes the client's controlling terminal when it
  // opens it; every signal back to its default and none blocked (we block some and ignore
  // SIGPIPE).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, ctx_.home.c_str());
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, slaveName, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, STDIN_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, ctx_.client.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ctx_.log("SSH session of " + who() + ": failed to start " + ctx_.client + ": " + ErrnoText(rc));
    return false;
  }
  pid_ = pid;
  started_ = Clock::now();
  ::close(slave_);  // the client holds the terminal now: its exit shows as a hang-up
  slave_ = -1;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  watchingChild_ = pidfd_ >= 0 && ssh_event_add_fd(event_, pidfd_, POLLIN, OnChildExit, this) == SSH_OK;
  if (!watchingChild_) {
    // Without a way to watch it the session cannot run: end it as if the connection closed.
    ctx_.log("SSH session of " + who() + ": cannot watch the client: " + ErrnoText(errno));
    closed_ = true;
  }
  return true;
}

// The terminal's output is read only while the SSH client has window for it, so a client
// that does not read slows the game's client down instead of filling our memory.
void Session::watchMaster() {
  const bool want = master_ >= 0 && !masterDone_ && ssh_channel_window_size(channel_) > 0;
  if (want == watching_) return;
  if (want) {
    watching_ = ssh_event_add_fd(event_, master_, POLLIN, OnMasterReady, this) == SSH_OK;
  } else {
    ssh_event_remove_fd(event_, master_);
    watching_ = false;
  }
}

void Session::pumpOutput() {
  char buf[kReadChunk];
  for (int round = 0; round < 4; ++round) {
    const uint32_t window = ssh_channel_window_size(channel_);
    if (window == 0) return;
    const ssize_t n = ::read(master_, buf, std::min<std::size_t>(window, sizeof buf));
    if (n > 0) {
      if (ssh_channel_write(channel_, buf, static_cast<uint32_t>(n)) == SSH_ERROR) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    masterDone_ = true;  // EIO: the client's side is closed
    return;
  }
}

void Session::flushInput() {
  while (!input_.empty() && master_ >= 0) {
    const ssize_t n = ::write(master_, input_.data(), input_.size());
    if (n <= 0) return;  // full (EAGAIN) or closed: kept, or dropped with the terminal
    input_.erase(0, static_cast<std::size_t>(n));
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
  if (s->pid_ >= 0) return SSH_ERROR;
  if (s->master_ < 0) {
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
  if (s->master_ < 0) return SSH_ERROR;
  s->size_ = Size(cols, rows, px, py);
  // The kernel sends SIGWINCH to the terminal's foreground group, which is the client.
  if (::ioctl(s->master_, TIOCSWINSZ, &s->size_) != 0) return SSH_ERROR;
  return SSH_OK;
}

int Session::OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self) {
  auto* s = static_cast<Session*>(self);
  if (is_stderr != 0 || s->pid_ < 0 || s->master_ < 0) return static_cast<int>(len);  // nobody to read it
  // What does not fit stays with libssh, whose window then closes on the sender.
  const std::size_t take = std::min<std::size_t>(len, kMaxInput - std::min(kMaxInput, s->input_.size()));
  s->input_.append(static_cast<const char*>(data), take);
  s->flushInput();
  return static_cast<int>(take);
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

std::string CleanTerm(const std::string& requested) {
  constexpr std::size_t kMaxTerm = 64;
  const bool plain = !requested.empty() && requested.size() <= kMaxTerm && requested.front() != '.' &&
                     std::all_of(requested.begin(), requested.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_' || c == '.' || c == '+';
                     });
  return plain ? requested : "xterm";
}

void RunSession(const Context& ctx, ssh_session session, const std::string& peer) {
  Session s(ctx, session, peer);
  s.Run();
}

}  // namespace brikal::server::ssh
