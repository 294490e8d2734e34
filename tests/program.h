// brikal-server as a child process for tests: its arguments, optionally a local socket in a
// fresh directory, a resource limit, and its standard error collected all along, read only
// while reading is on (so a test can leave the pipe full), or written to a file.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "shared_test_util.h"

namespace brikal::test {

class Program {
 public:
  enum class Capture {
    kAll,      // standard error read all along; Stderr() is what it wrote so far
    kToggled,  // read only between StartReading and StopReading
    kFile,     // written to a file in the directory; Stderr() reads the file
  };
  struct Options {
    std::vector<std::string> args;
    bool socket = false;  // -listen-socket <dir>/s.sock before args; waits until it exists
    Capture capture = Capture::kAll;
    int resource = -1;  // a setrlimit resource for the child, with this soft and hard limit
    rlim_t limit = 0;
    int stopSignal = SIGKILL;  // sent by the destructor while it runs
    // The child's setpriority calls fail with EPERM, as under a system-call filter that
    // blocks them (systemd's @resources).
    bool denySetpriority = false;
  };

  explicit Program(Options options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return dir_.path; }
  pid_t pid() const { return pid_; }

  // Whether the process still runs (an ended one is reaped and its status kept).
  bool Alive();
  // The exit status (128 + signal when killed), or -1 when it did not end in time (then it
  // is killed).
  int Wait(Timeout timeout = kWait);
  void Signal(int sig);

  // Capture::kToggled: reads standard error from now on, until StopReading.
  void StartReading();
  void StopReading();
  std::string Stderr();
  // Waits until standard error holds part.
  bool AwaitStderr(const std::string& part);

 private:
  void Read(std::stop_token stop);
  bool Reap(int options);

  static constexpr int kRunning = -2;
  Options options_;
  TempDir dir_{"brikal-program"};
  std::string socket_, log_;
  pid_t pid_ = -1;
  int status_ = kRunning;
  int err_ = -1;  // the reading end of the pipe
  std::jthread reader_;
  std::mutex mu_;
  std::string text_;  // guarded by mu_
};

}  // namespace brikal::test
