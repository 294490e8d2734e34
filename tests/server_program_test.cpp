// brikal-server as a program: exit statuses and their messages, a scripted match end to
// end over its socket, diagnostics, the time-stamped log and shutdown by signal.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/eventually.h"
#include "net/event_loop.h"
#include "wire/command.h"
#include "net_util.h"
#include "peer.h"
#include "program.h"
#include "shared_test_util.h"

namespace brikal::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Looks before checking the clock, so a file that is already there gives true at once. A path left
// over from an earlier server would therefore say nothing about the new one.
bool AwaitFile(const std::string& path) {
  const auto deadline = Clock::now() + kWait;
  while (!std::filesystem::exists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

const std::string kNoListen =
    "at least one listen path or address is required (--listen-tcp, --listen-socket, --listen-ssh and/or --listen-web)\n";

TEST(ServerProgram, ExitStatusesAndMessages) {
  test::TempDir dir{"brikal-program-test"};
  const std::string taken = dir.path + "/taken";
  std::ofstream(taken) << "x";
  const std::string sock = dir.path + "/s.sock";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exact, or a prefix when it ends in "*"
  };
  const Case cases[] = {
      {{}, 1, kNoListen},
      // An option error: what was wrong, then the listing.
      {{"extra", "-listen-socket", sock}, 2, "unexpected argument \"extra\"\nUsage of *"},  // a stray argument
      {{"-listen-socket", sock, "extra"}, 2, "unexpected argument \"extra\"\nUsage of *"},
      {{"-help"}, 0, ""},  // the listing goes to standard output
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"-bogus"}, 2, "unknown option -bogus\nUsage of *"},
      {{"-listen-socket"}, 2, "option -listen-socket needs a value\nUsage of *"},
      {{"-debug=maybe", "-listen-socket", sock}, 2, "invalid value \"maybe\" for -debug\nUsage of *"},
      {{"--listen-socket", taken}, 1, "failed to listen on " + taken + ": Address already in use\n"},
      {{"--listen-socket", sock, "--debug-address", "localhost"}, 1,
       "failed to listen on localhost: missing port in address\n"},
      // A port out of range or with anything but digits is refused, never wrapped around.
      {{"--listen-tcp", "127.0.0.1:99999"}, 1, "failed to listen on 127.0.0.1:99999: invalid port \"99999\"\n"},
      {{"--listen-tcp", "127.0.0.1:65536"}, 1, "failed to listen on 127.0.0.1:65536: invalid port \"65536\"\n"},
      {{"--listen-tcp", "127.0.0.1: 4000"}, 1, "failed to listen on 127.0.0.1: 4000: invalid port \" 4000\"\n"},
      {{"--listen-tcp", "127.0.0.1:+4000"}, 1, "failed to listen on 127.0.0.1:+4000: invalid port \"+4000\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    Program p({.args = c.args});
    EXPECT_EQ(p.Wait(), c.status);
    const std::string err = p.Stderr();
    if (!c.err.empty() && c.err.back() == '*') {
      EXPECT_THAT(err, StartsWith(c.err.substr(0, c.err.size() - 1)));
    } else {
      EXPECT_EQ(err, c.err);
    }
    if (c.status == 2) {
      EXPECT_THAT(err, HasSubstr("  -listen-tcp string\n    \thost server on network address (default \"\")\n"));
      EXPECT_THAT(err, HasSubstr("  -debug\n    \tenable debug logging (default false)\n"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST(ServerProgram, ServesAScriptedMatchEndToEndAndStopsOnTerminate) {
  test::TempDir dir{"brikal-program-test"};
  const std::string sock = dir.path + "/s.sock";
  const int debugPort = FreePort();
  Program server({.args = {"--listen-socket", sock, "-debug-address", "127.0.0.1:" + std::to_string(debugPort), "-drain-seconds", "0"}});
  ASSERT_TRUE(AwaitFile(sock)) << server.Stderr();

  auto a = Peer::Dial(sock);
  auto b = Peer::Dial(sock);
  ASSERT_TRUE(a && b);
  a->SendLine(R"({"cmd":16,"Data":{}})");
  auto list = a->AwaitKind<wire::GameCommandListGames>();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Games.size(), 3u);
  EXPECT_EQ(list->Games[0].Name, "No speed limit");

  a->Join("Alice", 1);
  ASSERT_TRUE(a->AwaitKind<wire::GameCommandUpdateGame>());  // Alice is player 1
  b->Join("Bob", 1);
  auto sa = a->AwaitKind<wire::GameCommandStartGame>();
  auto sb = b->AwaitKind<wire::GameCommandStartGame>();
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(sa->Seed, sb->Seed);

  a->SendLine(R"({"cmd":5,"Data":{"m":"hello"}})");
  EXPECT_TRUE(b->Await([](const wire::GameCommandInterface& c) {
    const auto* m = wire::As<wire::GameCommandMessage>(c);
    return m && m->Player == 1 && m->Message == "hello";
  }));
  SendBackedGarbage(*a, 2, 2);
  EXPECT_TRUE(b->Await([](const wire::GameCommandInterface& c) {
    const auto* g = wire::As<wire::GameCommandReceiveGarbage>(c);
    return g && g->Lines == 2;
  }));
  b->SendLine(R"({"cmd":11,"Data":{}})");
  EXPECT_TRUE(a->AwaitMessage("Bob was knocked out"));
  EXPECT_TRUE(a->Await([](const wire::GameCommandInterface& c) {
    const auto* g = wire::As<wire::GameCommandGameOver>(c);
    return g && g->Winner == "Alice";
  }));
  EXPECT_TRUE(a->AwaitMessage("Game over - winner: Alice"));

  const std::string metrics = HttpGet(debugPort, "/metrics");
  EXPECT_THAT(metrics, HasSubstr("\nbrikal_games 3\n")) << metrics;
  EXPECT_THAT(metrics, HasSubstr("\nbrikal_players 2\n")) << metrics;
  EXPECT_THAT(metrics, HasSubstr("brikal_commands_received_total{command=\"Message\"} 1\n"));
  // The backed claim tripped nothing.
  EXPECT_THAT(metrics, HasSubstr("\nbrikal_garbage_claims_dropped_total 0\n")) << metrics;
  EXPECT_THAT(metrics, HasSubstr("\nbrikal_playfield_reports_refused_total 0\n")) << metrics;
  EXPECT_THAT(metrics, HasSubstr("\nbrikal_players_removed_invalid_play_total 0\n")) << metrics;
  EXPECT_THAT(HttpGet(debugPort, "/debug/vars"), HasSubstr("\"games\":3"));

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(sock));
  const std::string err = server.Stderr();
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  EXPECT_THAT(lines, Contains(MatchesRegex(stamp + "Game 1: Player Alice joined No speed limit"))) << err;
  EXPECT_THAT(lines, Contains(MatchesRegex(stamp + "Game 1: <Alice> hello"))) << err;
}

// Asks for the games list and waits for the answer, because a connection alone can succeed in the
// kernel's queue before the server has accepted it.
bool Lists(const std::string& address) {
  auto p = Peer::Dial(address);
  if (!p) return false;
  p->SendLine(R"({"cmd":16,"Data":{}})");
  return p->AwaitKind<wire::GameCommandListGames>() != nullptr;
}

// A hang-up or quit ends the server like terminate; a socket file left by a killed server is
// taken over; one that a live server listens on is not.
TEST(ServerProgram, HangUpAndQuitRemoveTheSocketAndAStaleOneIsReplaced) {
  test::TempDir dir{"brikal-program-test"};
  const std::string sock = dir.path + "/s.sock";
  for (int sig : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Program server({.args = {"-listen-socket", sock}});
    ASSERT_TRUE(AwaitFile(sock));
    server.Signal(sig);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(sock));
  }
  {
    Program killed({.args = {"-listen-socket", sock}});
    ASSERT_TRUE(AwaitFile(sock));
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::exists(sock));
  Program server({.args = {"-listen-socket", sock}});
  server.AwaitStderr("removed stale");
  EXPECT_THAT(server.Stderr(), HasSubstr(" removed stale socket file " + sock + "\n")) << server.Stderr();
  EXPECT_TRUE(Lists(sock));
  Program second({.args = {"-listen-socket", sock}});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.Stderr(), "failed to listen on " + sock + ": Address already in use\n");
  EXPECT_TRUE(Lists(sock));
}

TEST(ServerProgram, InterruptStopsBothListenersWithStatusZero) {
  test::TempDir dir{"brikal-program-test"};
  const std::string sock = dir.path + "/s.sock";
  const std::string tcp = "127.0.0.1:" + std::to_string(FreePort());
  Program server({.args = {"-listen-tcp", tcp, "-listen-socket", sock, "-verbose", "-debug"}});
  ASSERT_TRUE(AwaitFile(sock));
  std::unique_ptr<Peer> p;
  for (auto deadline = Clock::now() + kWait; !p && Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    p = Peer::Dial(tcp);
  }
  ASSERT_TRUE(p);
  p->SendLine(R"({"cmd":16,"Data":{}})");
  EXPECT_TRUE(p->AwaitKind<wire::GameCommandListGames>());
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(sock));
  EXPECT_FALSE(Peer::Dial(tcp));
}

// Each thread of the process: its name and nice value.
std::vector<std::pair<std::string, int>> ThreadNices(pid_t pid) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream stat(task.path() / "stat");
    std::string name, all;
    std::getline(comm, name);
    std::getline(stat, all);
    // The fields after the name, which ends at the last parenthesis; nice is field 19. A
    // thread that ended meanwhile leaves nothing to read.
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size()) continue;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    int i = 3;
    while (i <= 19 && rest >> field) ++i;
    if (i <= 19) continue;  // the thread ended meanwhile
    out.emplace_back(name, std::stoi(field));
  }
  return out;
}

// The cores the calling thread may run on.
cpu_set_t AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return set;
}

TEST(ServerProgram, EventLoopsRunNicerThanTheGamesPassesWhereTheyShareCores) {
  test::TempDir dir{"brikal-program-test"};
  const std::string sock = dir.path + "/s.sock";
  const cpu_set_t all = AllowedCores();
  const int cores = CPU_COUNT(&all);
  // The program counts its loops by the cores as this process does.
  const int loops = static_cast<int>(net::EventLoops().Loads().size());
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  const struct {
    std::vector<std::string> extra;
    bool pinned;  // started on one core
    int nice;
  } cases[] = {
      {{}, true, 8},  // two loops and the passes on one core
      {{}, false, cores < loops + 2 ? 8 : 0},
      {{"-loop-nice", "3"}, false, 3},
      {{"-loop-nice", "0"}, true, 0},
      {{"-loop-nice", "40"}, false, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nice << (c.pinned ? " pinned" : ""));
    std::vector<std::string> args = {"-listen-socket", sock};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The child takes the affinity of the thread that forks it.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, c.pinned ? &one : &all), 0);
    Program server({.args = args});
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_TRUE(AwaitFile(sock));
    ASSERT_TRUE(Lists(sock));  // the loops serve this listing, so they run
    // Relative to the program's own (the tests may run niced themselves). A loop names and
    // lowers itself once its thread runs, which may be just after the listing.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(server.pid()));
    std::string seen;
    EXPECT_TRUE(Eventually([&] {
      int named = 0;
      bool right = true;
      seen.clear();
      for (const auto& [name, nice] : ThreadNices(server.pid())) {
        named += name == "loop";
        right = right && nice == (name == "loop" ? std::min(base + c.nice, 19) : base);
        seen += name + "=" + std::to_string(nice) + " ";
      }
      return right && named >= 2;
    }, 5s)) << seen;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
  }
}

}  // namespace
}  // namespace brikal::test
