// The pseudo terminal and the client in it: opened, started with posix_spawn (never through a
// shell), resized, fed, read, hung up and reaped.
#include "server/hosted/terminal.h"

#include <fcntl.h>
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
#include <vector>

#include "base/posix.h"
#include "game/player.h"
#include "server/hosted_clients.h"

namespace brikal::server::hosted {

namespace {

using Clock = std::chrono::steady_clock;

winsize Size(int cols, int rows, int px, int py) {
  winsize w{};
  w.ws_col = static_cast<unsigned short>(cols <= 0 ? 80 : std::min(cols, kMaxCols));
  w.ws_row = static_cast<unsigned short>(rows <= 0 ? 24 : std::min(rows, kMaxRows));
  w.ws_xpixel = static_cast<unsigned short>(std::clamp(px, 0, 65535));
  w.ws_ypixel = static_cast<unsigned short>(std::clamp(py, 0, 65535));
  return w;
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::Open(const std::string& term, int cols, int rows, int px, int py) {
  std::unique_ptr<Terminal> t(new Terminal());
  t->term_ = CleanTerm(term);
  const winsize size = Size(cols, rows, px, py);
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return Error::Failed("open a terminal", ErrnoText(errno));
  t->master_ = m;
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    return Error::Failed("open a terminal", ErrnoText(errno));
  }
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) return Error::Failed("open a terminal", ErrnoText(errno));
  t->slave_ = s;
  termios tio{};
  if (::tcgetattr(s, &tio) == 0) {
    tio.c_iflag |= IUTF8;  // the client runs in C.UTF-8: erase whole characters
    ::tcsetattr(s, TCSANOW, &tio);
  }
  ::ioctl(m, TIOCSWINSZ, &size);
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  return t;
}

Terminal::~Terminal() {
  if (pid_ > 0) End(seconds(1));
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

// Arguments and environment are made here alone: the peer chose only the name, cleaned into
// a nickname, and the terminal type, cleaned as well.
Status Terminal::Start(const Context& ctx, const std::string& nick, const std::string& address) {
  if (pid_ > 0 || master_ < 0) return Error::Failed("start " + ctx.client, "no terminal or already started");
  char slaveName[128];
  if (::ptsname_r(master_, slaveName, sizeof slaveName) != 0) return Error::Failed("start " + ctx.client, ErrnoText(errno));
  std::vector<std::string> args = {ctx.client, "-server=" + ctx.socket, "-nick=" + game::Nickname(nick)};
  std::vector<std::string> env = {"TERM=" + term_, "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + ctx.home,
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
  posix_spawn_file_actions_addchdir_np(&fa, ctx.home.c_str());
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, slaveName, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, STDIN_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  pid_t pid = -1;
  int rc = 0;
  SpawnHosted({ctx.service, address}, [&] {
    rc = ::posix_spawn(&pid, ctx.client.c_str(), &fa, &attr, argv.data(), envp.data());
    return rc == 0 && !address.empty() ? pid : -1;
  });
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::Failed("start " + ctx.client, ErrnoText(rc));
  pid_ = pid;
  ::close(slave_);  // the client holds the terminal now: its exit shows as a hang-up
  slave_ = -1;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Without a way to watch it the session cannot run: the caller ends it.
  if (pidfd_ < 0) return Error::Failed("watch the client", ErrnoText(errno));
  return {};
}

Status Terminal::Resize(int cols, int rows, int px, int py) {
  if (master_ < 0) return Error::Failed("resize the terminal", "closed");
  const winsize size = Size(cols, rows, px, py);
  // The kernel sends SIGWINCH to the terminal's foreground group, which is the client.
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) return Error::Failed("resize the terminal", ErrnoText(errno));
  return {};
}

std::size_t Terminal::Input(std::string_view keys) {
  if (pid_ <= 0 || master_ < 0) return keys.size();  // nobody to read them
  const std::size_t take = std::min(keys.size(), kMaxInput - std::min(kMaxInput, input_.size()));
  input_.append(keys.data(), take);
  Flush();
  return take;
}

void Terminal::Flush() {
  while (!input_.empty() && master_ >= 0) {
    const ssize_t n = ::write(master_, input_.data(), input_.size());
    if (n <= 0) return;  // full (EAGAIN) or closed: kept, or dropped with the terminal
    input_.erase(0, static_cast<std::size_t>(n));
  }
}

long Terminal::Read(char* buf, std::size_t size) {
  if (master_ < 0) return -1;
  const ssize_t n = ::read(master_, buf, size);
  if (n > 0) return n;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return -1;  // EIO: the client's side is closed
}

void Terminal::HangUp() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGHUP);
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

int Terminal::End(Duration grace) {
  if (reaped_ || pid_ <= 0) return status_;
  pollfd p{pidfd_, POLLIN, 0};
  const bool exited = pidfd_ >= 0 && ::poll(&p, 1, 0) > 0;
  if (!exited) {
    HangUp();
    const auto until = Clock::now() + grace;
    bool gone = false;
    while (pidfd_ >= 0 && !gone) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) break;
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n > 0) gone = true;
      if (n < 0 && errno != EINTR) break;
    }
    if (!gone) ::kill(pid_, SIGKILL);
  }
  ForgetHosted(pid_);  // before the reaping frees its ID
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status_;
}

std::string CleanTerm(const std::string& requested) {
  constexpr std::size_t kMaxTerm = 64;
  const bool plain = !requested.empty() && requested.size() <= kMaxTerm && requested.front() != '.' &&
                     std::all_of(requested.begin(), requested.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_' || c == '.' || c == '+';
                     });
  return plain ? requested : "xterm";
}

std::string EndText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "killed by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace brikal::server::hosted
