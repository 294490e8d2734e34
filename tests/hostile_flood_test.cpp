// A connection flood against the brikal-server program: many connections opened at once and
// held while a legitimate player lists, joins and plays; and the same with the process short
// of descriptors or of memory for threads, where new connections are refused and logged and
// nothing crashes. BRIKAL_FLOOD_CONNECTIONS sets the count (by hand: 5000); the figures are
// printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "hostile_util.h"
#include "program.h"
#include "mino/matrix.h"

namespace brikal::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program on a local socket, its standard error in a file, optionally short of a resource;
// it is asked to stop by terminate.
Program::Options Flooded(int resource = -1, rlim_t limit = 0) {
  return {.args = {},
          .socket = true,
          .capture = Program::Capture::kFile,
          .resource = resource,
          .limit = limit,
          .stopSignal = SIGTERM};
}

// Lists, joins a practice game and plays: the start, a reported playfield, a broadcast of it.
bool Plays(const std::string& socket) {
  auto p = Peer::Dial(socket);
  if (!p) return false;
  p->SendLine(R"({"cmd":16,"Data":{}})");
  if (!p->AwaitKind<wire::GameCommandListGames>()) return false;
  p->Join("Legit", -1);
  if (!p->AwaitKind<wire::GameCommandStartGame>()) return false;
  p->SendLine(MatrixUpdateLine(0, 3));
  return p->Await([](const wire::GameCommandInterface& c) {
    const auto* u = wire::As<wire::GameCommandUpdateMatrix>(c);
    return u && !u->Matrixes.empty() && u->Matrixes.begin()->second->PlayerName == "Legit";
  }) != nullptr;
}

std::vector<std::unique_ptr<Peer>> Flood(const std::string& socket, int64_t n) {
  std::vector<std::unique_ptr<Peer>> held;
  for (int64_t i = 0; i < n; ++i) {
    auto p = Peer::Dial(socket);
    if (p) held.push_back(std::move(p));
  }
  return held;
}

int64_t Connections() {
  if (const char* env = std::getenv("BRIKAL_FLOOD_CONNECTIONS")) return std::atoll(env);
  return Scaled(300);
}

TEST(HostileFlood, ALegitimatePlayerPlaysWhileConnectionsAreHeld) {
  const int64_t n = Connections();
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  ASSERT_GT(static_cast<int64_t>(rl.rlim_cur), n + 100) << "raise the descriptor limit (ulimit -n) for this count";
  Program server(Flooded());
  ASSERT_TRUE(server.Alive());
  const ProcFigures before = FiguresOf(server.pid());
  const auto start = Clock::now();
  auto held = Flood(server.socket(), n);
  const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The server has taken them all in when its descriptors say so (its watchdog closes each
  // 10 s after admission, so the figures are read while they are all held).
  const auto end = Clock::now() + 8s;
  ProcFigures during = FiguresOf(server.pid());
  while (during.fds < before.fds + static_cast<int64_t>(held.size()) && Clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    during = FiguresOf(server.pid());
  }
  const bool played = Plays(server.socket());
  std::printf("[ figures ] %lld connections opened in %.0f ms and held; server: %lld threads, %lld kB resident, "
              "%lld descriptors (before: %lld threads, %lld kB); legitimate player played: %s\n",
              static_cast<long long>(held.size()), openMs, static_cast<long long>(during.threads),
              static_cast<long long>(during.rssKB), static_cast<long long>(during.fds),
              static_cast<long long>(before.threads), static_cast<long long>(before.rssKB), played ? "yes" : "no");
  EXPECT_EQ(static_cast<int64_t>(held.size()), n);
  EXPECT_TRUE(played);
  EXPECT_TRUE(server.Alive());
}

// Short of descriptors: the connections beyond are refused and logged, nothing crashes, and once
// the flood is gone a player is served again.
TEST(HostileFlood, RunningOutOfDescriptorsOrThreadsRefusesAndLogs) {
  struct Case {
    const char* what;
    int resource;
    rlim_t limit;
    const char* logged;
  };
  std::vector<Case> cases;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Not under the sanitizers: their runtimes need descriptors of their own. The dynamic-type
  // check, for one, probes whether memory is readable through a pipe; with no descriptor left
  // the probe fails and it reports a sound shared_ptr as an object with an invalid vptr.
  // Connections take no thread of their own (the event loop serves them), so a flood of
  // them cannot exhaust thread stacks: descriptors are the resource it runs out of.
  cases.push_back({"descriptors", RLIMIT_NOFILE, 64, "failed to accept connection"});
#endif
  if (cases.empty()) GTEST_SKIP() << "resource exhaustion is not run under the sanitizers";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program server(Flooded(c.resource, c.limit));
    ASSERT_TRUE(server.Alive());
    {
      auto held = Flood(server.socket(), 120);
      server.AwaitStderr(c.logged);
      EXPECT_THAT(server.Stderr(), HasSubstr(c.logged)) << server.Stderr();
      EXPECT_TRUE(server.Alive());
    }
    // The flood is gone (its streams closed): the server recovers.
    bool played = false;
    const auto end = Clock::now() + kWait;
    while (!played && Clock::now() < end) played = Plays(server.socket());
    EXPECT_TRUE(played);
    EXPECT_TRUE(server.Alive());
    EXPECT_THAT(server.Stderr(), Not(HasSubstr("Sanitizer"))) << server.Stderr();
  }
}

}  // namespace
}  // namespace brikal::test
