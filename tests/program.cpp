// The launcher's process work: fork and exec with the limit and the redirection set in the
// child, a reader thread for the pipe, reaping with a deadline.
#include "program.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/eventually.h"

namespace brikal::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Whether a stream socket bound to path listens. The file appears at bind, before listen, and
// a connect in between is refused; the kernel's table tells without connecting (a probe
// connection would show in the server's descriptors and logs).
bool Listening(const std::string& path) {
  constexpr unsigned long kAcceptsConnections = 0x10000;  // __SO_ACCEPTCON
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, bound;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> bound;
    if (bound == path && (std::stoul(flags, nullptr, 16) & kAcceptsConnections)) return true;
  }
  return false;
}

// A filter that has setpriority fail with EPERM and lets every other call through.
sock_filter kDenySetpriority[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setpriority, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

}  // namespace

Program::Program(Options options) : options_(std::move(options)) {
  socket_ = dir_.path + "/s.sock";
  log_ = dir_.path + "/server.log";

  std::vector<std::string> all{BRIKAL_SERVER_BINARY};
  if (options_.socket) all.insert(all.end(), {"-listen-socket", socket_});
  all.insert(all.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2] = {-1, -1};
  if (options_.capture != Capture::kFile) {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  }
  // Between fork and exec the child only makes system calls: everything is prepared here.
  const char* log = log_.c_str();
  const Options& o = options_;
  pid_ = ::fork();
  if (pid_ == 0) {
    if (o.resource >= 0) {
      rlimit rl{o.limit, o.limit};
      ::setrlimit(o.resource, &rl);
    }
    if (o.denySetpriority) {
      const sock_fprog filter{static_cast<unsigned short>(std::size(kDenySetpriority)), kDenySetpriority};
      ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter);
    }
    const int out = o.capture == Capture::kFile ? ::open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : fds[1];
    ::dup2(out, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  EXPECT_GT(pid_, 0) << "fork failed";
  if (fds[1] >= 0) ::close(fds[1]);
  err_ = fds[0];
  if (options_.capture == Capture::kAll) StartReading();
  if (options_.socket) {
    Eventually([&] { return Listening(socket_); }, kWait);
  }
}

Program::~Program() {
  if (status_ == kRunning && pid_ > 0) {
    ::kill(pid_, options_.stopSignal);
    Reap(0);
  }
  StopReading();
  if (err_ >= 0) ::close(err_);
}

bool Program::Reap(int options) {
  if (status_ != kRunning) return true;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, options);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

bool Program::Alive() { return pid_ > 0 && !Reap(WNOHANG); }

int Program::Wait(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Reap(WNOHANG)) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      Reap(0);
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // The pipe ends with the process: what it wrote is all read once the reader stops by itself.
  if (options_.capture == Capture::kAll && reader_.joinable()) reader_.join();
  return status_;
}

void Program::Signal(int sig) {
  if (status_ == kRunning) ::kill(pid_, sig);
}

void Program::Read(std::stop_token stop) {
  char buf[4096];
  while (!stop.stop_requested()) {
    pollfd p{err_, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard lock(mu_);
    text_.append(buf, static_cast<std::size_t>(n));
  }
}

void Program::StartReading() {
  if (err_ >= 0 && !reader_.joinable()) reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
}

void Program::StopReading() {
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
}

std::string Program::Stderr() {
  if (options_.capture == Capture::kFile) {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::lock_guard lock(mu_);
  return text_;
}

bool Program::AwaitStderr(const std::string& part) {
  return Eventually([&] { return Stderr().find(part) != std::string::npos; }, kWait);
}

}  // namespace brikal::test
