// A real Server on a local socket in a fresh temporary directory, its log collected.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/task.h"
#include "server/timing.h"
#include "server/server.h"
#include "peer.h"
#include "shared_test_util.h"

namespace brikal::test {

class Harness {
 public:
  explicit Harness(const server::Timing& timing = FastTiming().server, int logLevel = 0);
  ~Harness();

  server::Server& server() { return *server_; }
  net::Executors exec() { return exec_.exec(); }
  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return dir_.path; }
  std::unique_ptr<Peer> Dial() { return Peer::Dial(socket_); }
  // Dials, joins and waits for the acknowledgement; returns the peer (null on failure).
  std::unique_ptr<Peer> Joined(const std::string& name, int64_t gameID, const wire::ListedGame& listing = {},
                               int64_t* playerID = nullptr);

  std::vector<std::string> LogLines();
  // Waits until a server log line equals line.
  bool AwaitLog(const std::string& line, std::chrono::milliseconds timeout = kWait);
  bool HasLogContaining(const std::string& part);

  void StopServer();

 private:
  TestExecutors exec_;  // first: it outlives the server and its connections
  TempDir dir_{"brikal-server-test"};
  std::string socket_;
  std::shared_ptr<server::LogLines> logger_;
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
  Task collector_;
  std::unique_ptr<server::Server> server_;
};

}  // namespace brikal::test
