// The SSH service in-process, over raw TCP sockets: a peer that does not finish its handshake
// is cut at the (here short) limit and its place is free again; the per-address and overall
// limits refuse at once, with one log line each; stopping the service removes its directory.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/hosted/ssh/ssh_server.h"
#include "shared_test_util.h"

namespace brikal::server::ssh {
namespace {

using ::testing::StartsWith;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 20s;  // generous: sanitizer builds on a busy machine

// A TCP connection to the service from a given loopback source address.
class Peer {
 public:
  Peer(int port, const char* from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &src.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void Send(const std::string& s) { EXPECT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

  // Reads until the service has sent its version line (true) or closed the connection
  // without one (false).
  bool Greeted() {
    while (got_.find("\r\n") == std::string::npos) {
      if (!Read()) return false;
    }
    return got_.rfind("SSH-2.0-", 0) == 0;
  }
  // Reads until the service closes the connection; false if it is still open at the deadline.
  bool Closed() {
    while (Read()) {
    }
    return closed_;
  }

 private:
  bool Read() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    got_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string got_;
  bool closed_ = false;
};

class SSHServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service's private directory goes into a directory of this test's.
    ASSERT_FALSE(tmp_.path.empty());
    ::setenv("TMPDIR", tmp_.path.c_str(), 1);
  }
  void TearDown() override { ssh_.Shutdown("test"); }

  void Start(int64_t maxSessions, Duration handshake) {
    ssh_.ListenAddress = "127.0.0.1:0";
    ssh_.BrikalBinary = "/bin/true";  // never started here: no peer gets that far
    ssh_.MaxSessions = maxSessions;
    ssh_.Logger = logs_;
    ssh_.timing.handshake = handshake;
    Status st = ssh_.Start(queue_, loops_);
    ASSERT_TRUE(st.ok()) << st.error().message;
    ASSERT_GT(ssh_.Port(), 0);
  }

  // Waits for a log line holding every part, and returns it.
  std::string LogLine(const std::vector<std::string>& parts) {
    const auto deadline = Clock::now() + kWait;
    for (;;) {
      for (const std::string& line : seen_) {
        bool all = true;
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return line;
      }
      auto line = logs_->RecvUntil(deadline);
      if (!line) return "";
      seen_.push_back(*line);
    }
  }

  net::EventLoops loops_;  // first: they outlive the service's connections
  test::TempDir tmp_{"brikal-ssh-test"};
  server::IncomingQueue queue_{10};
  std::shared_ptr<server::LogLines> logs_ = std::make_shared<server::LogLines>(1000);
  std::vector<std::string> seen_;
  SSHServer ssh_;  // declared last: stops first
};

TEST_F(SSHServiceTest, SlowHandshakesAreCutAndTheirPlacesFreed) {
  Start(kDefaultMaxSessions, 1s);
  const std::string home = LogLine({"SSH host key SHA256:", "kept in memory", "new key at each start"});
  ASSERT_FALSE(home.empty());

  const auto start = Clock::now();
  std::vector<std::unique_ptr<Peer>> slow;
  for (int i = 0; i < kMaxSessionsPerAddress; ++i) {
    slow.push_back(std::make_unique<Peer>(ssh_.Port(), "127.0.0.1"));
    ASSERT_TRUE(slow.back()->Greeted()) << i;
  }
  slow[0]->Send("SSH-2.0-slow\r\n");  // a version, then nothing
  Peer fifth(ssh_.Port(), "127.0.0.1");
  EXPECT_FALSE(fifth.Greeted());
  EXPECT_TRUE(fifth.Closed());
  EXPECT_NE(LogLine({"SSH refused 127.0.0.1:", ": 4 handshakes from 127.0.0.1 already"}), "");

  for (auto& p : slow) EXPECT_TRUE(p->Closed());
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_NE(LogLine({"SSH refused 127.0.0.1:", ": handshake not finished within 1s"}), "");

  Peer again(ssh_.Port(), "127.0.0.1");
  EXPECT_TRUE(again.Greeted());
}

// Idle connections fill the handshakes' budget (64) from 16 addresses; a newcomer from
// another address still gets in, the oldest idle one of the biggest holders making room.
TEST_F(SSHServiceTest, IdleHandshakesKeepNoNewAddressOutAndStoppingRemovesTheDirectory) {
  Start(kDefaultMaxSessions, 60s);
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < kMaxSessionsPerAddress; ++i) {
    for (int a = 1; a <= 16; ++a) {
      const std::string from = "127.0.1." + std::to_string(a);
      idle.push_back(std::make_unique<Peer>(ssh_.Port(), from.c_str()));
      ASSERT_TRUE(idle.back()->Greeted()) << from << " " << i;
    }
  }
  std::vector<std::unique_ptr<Peer>> players;  // held open: each takes a place
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    players.push_back(std::make_unique<Peer>(ssh_.Port(), "127.0.2.1"));
    EXPECT_TRUE(players.back()->Greeted());
    EXPECT_TRUE(idle[static_cast<std::size_t>(n)]->Closed());  // the oldest, of 127.0.1.1, 127.0.1.2, ...
  }
  Peer more(ssh_.Port(), "127.0.1.9");  // from an address that holds all it may
  EXPECT_FALSE(more.Greeted());
  EXPECT_NE(LogLine({"SSH refused 127.0.1.9:", ": 4 handshakes from 127.0.1.9 already"}), "");

  // The private directory, mode 0700, with the socket the clients would join through.
  namespace fs = std::filesystem;
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(tmp_.path)) dirs.push_back(e.path());
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_THAT(dirs[0].filename().string(), StartsWith("brikal-ssh-"));
  EXPECT_EQ(fs::status(dirs[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_socket(dirs[0] / "brikal.sock"));

  ssh_.Shutdown("test");
  EXPECT_TRUE(idle.back()->Closed());
  EXPECT_TRUE(fs::is_empty(tmp_.path));
}

}  // namespace
}  // namespace brikal::server::ssh
