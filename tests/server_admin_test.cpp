// brikal-server's operator: the admin socket's commands against TCP and socket players, bans
// at join (address, range, nickname, expiry), the ban file and the message of the day with
// reload, the drain seen by a raw peer, and the admin socket's file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <thread>

#include "net_util.h"
#include "peer.h"
#include "program.h"
#include "server/admin.h"
#include "shared_test_util.h"
#include "wire/command.h"

namespace brikal::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

std::string Admin(const std::string& path, const std::string& command) {
  auto r = server::AdminRequest(path, command);
  return r ? r.value() : "no answer: " + r.error().message;
}

// The program's -admin mode: its standard output and exit status.
std::pair<std::string, int> AdminProgram(const std::string& path, const std::string& command) {
  const std::string cmd = std::string(BRIKAL_SERVER_BINARY) + " -admin " + path + " " + command;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A joined peer, or null when its join was not acknowledged; refusal gets the text it was told.
std::unique_ptr<Peer> Joined(const std::string& address, const std::string& name, const std::string& source = "",
                             std::string* refusal = nullptr) {
  auto p = source.empty() ? Peer::Dial(address) : Peer::DialFrom(address, source);
  if (!p) return nullptr;
  p->Join(name, 1);
  auto got = p->Await([](const wire::GameCommandInterface& c) {
    if (wire::As<wire::GameCommandJoinGame>(c)) return true;
    const auto* m = wire::As<wire::GameCommandMessage>(c);
    return m != nullptr && m->Player == 0;
  });
  if (got && wire::As<wire::GameCommandJoinGame>(*got)) return p;
  if (refusal && got) *refusal = wire::As<wire::GameCommandMessage>(*got)->Message;
  return nullptr;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Served {
  TempDir dir{"brikal-admin-test"};
  std::string sock = dir.path + "/s.sock", admin = dir.path + "/admin.sock", bans = dir.path + "/bans",
              motd = dir.path + "/motd";
  std::string tcp = "127.0.0.1:" + std::to_string(FreePort());
  std::unique_ptr<Program> server;

  explicit Served(std::vector<std::string> extra = {}) {
    std::ofstream(motd) << "Welcome to the test server\nBe kind\n";
    std::vector<std::string> args = {"-listen-socket", sock, "-listen-tcp", tcp, "-admin-socket", admin,
                                     "-ban-file", bans, "-motd", motd};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<Program>(Program::Options{.args = args, .stopSignal = SIGKILL});
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!(std::filesystem::exists(sock) && Admin(admin, "games").ends_with("ok\n")) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }
};

TEST(ServerAdmin, CommandsOnTCPAndSocketPlayers) {
  Served s;
  struct stat st {};
  ASSERT_EQ(::lstat(s.admin.c_str(), &st), 0) << s.server->Stderr();
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::getuid());

  auto alice = Joined(s.tcp, "Alice", "127.0.0.2");
  ASSERT_TRUE(alice) << s.server->Stderr();
  EXPECT_TRUE(alice->AwaitMessage("Welcome to the test server"));
  EXPECT_TRUE(alice->AwaitMessage("Be kind"));
  auto bob = Joined(s.sock, "Bob");
  ASSERT_TRUE(bob);

  const std::string players = Admin(s.admin, "players");
  EXPECT_THAT(players, ContainsRegex("(^|\n)1 Alice 1 tcp 127\\.0\\.0\\.2 [0-9]+\n")) << players;
  EXPECT_THAT(players, ContainsRegex("\n2 Bob 1 socket [0-9]+\nok\n$")) << players;
  EXPECT_THAT(Admin(s.admin, "games"), ContainsRegex("^1 No speed limit 2 waiting\n2 Speed limit 100 0 waiting\n"));

  EXPECT_EQ(Admin(s.admin, "say Maintenance at noon"), "ok\n");
  EXPECT_TRUE(bob->AwaitNotice("Maintenance at noon"));
  EXPECT_TRUE(alice->AwaitNotice("Maintenance at noon"));

  // Muted: neither relayed nor logged; the player alone is told, once.
  EXPECT_EQ(Admin(s.admin, "mute Bob 10m"), "ok\n");
  bob->SendLine(R"({"cmd":5,"Data":{"m":"muted words"}})");
  bob->SendLine(R"({"cmd":5,"Data":{"m":"more muted words"}})");
  EXPECT_TRUE(bob->AwaitNotice("You are muted - your messages are not sent"));
  EXPECT_TRUE(bob->Barrier());  // both muted lines handled before the unmute
  EXPECT_EQ(Admin(s.admin, "unmute Bob"), "ok\n");
  bob->SendLine(R"({"cmd":5,"Data":{"m":"free again"}})");
  auto heard = alice->AwaitKind<wire::GameCommandMessage>([](const wire::GameCommandMessage& m) { return m.Player == 2; });
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->Message, "free again");

  // Kicked by nickname, with the reason.
  EXPECT_EQ(Admin(s.admin, "kick Bob Spamming the lobby"), "ok\n");
  auto gone = bob->AwaitKind<wire::GameCommandDisconnect>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->Message, "Spamming the lobby");
  EXPECT_TRUE(bob->AwaitClosed());
  EXPECT_EQ(Admin(s.admin, "kick 7"), "error: no player 7\n");
  EXPECT_EQ(AdminProgram(s.admin, "kick Nobody"), std::make_pair(std::string("error: no player Nobody\n"), 1));
  EXPECT_EQ(AdminProgram(s.admin, "games").second, 0);

  // A range: who is in it now goes, newcomers in it are refused, the rest come in.
  EXPECT_EQ(Admin(s.admin, "ban 127.0.0.0/24 1h spam"), "ok\n");
  auto banned = alice->AwaitKind<wire::GameCommandDisconnect>();
  ASSERT_TRUE(banned);
  EXPECT_EQ(banned->Message, "Banned: spam");
  std::string why;
  EXPECT_FALSE(Joined(s.tcp, "Carol", "127.0.0.3", &why));
  EXPECT_EQ(why, "Banned: spam");
  EXPECT_TRUE(Joined(s.tcp, "Dave", "127.0.1.3"));
  EXPECT_THAT(Admin(s.admin, "bans"), ContainsRegex("^127\\.0\\.0\\.0/24 3[0-9]{3}s left spam\nok\n$"));
  EXPECT_THAT(Slurp(s.bans), ContainsRegex("^127\\.0\\.0\\.0/24 [0-9]+ spam\n$"));

  // A nickname, over the socket; an address for two seconds, lifted when they are up.
  EXPECT_EQ(Admin(s.admin, "ban Mallory 0 troll"), "ok\n");
  EXPECT_FALSE(Joined(s.sock, "Mallory", "", &why));
  EXPECT_EQ(why, "Banned: troll");
  EXPECT_EQ(Admin(s.admin, "ban 127.0.2.9 2s brief"), "ok\n");
  EXPECT_FALSE(Joined(s.tcp, "Erin", "127.0.2.9", &why));
  EXPECT_EQ(why, "Banned: brief");
  std::this_thread::sleep_for(2100ms);
  EXPECT_TRUE(Joined(s.tcp, "Erin", "127.0.2.9"));
  EXPECT_EQ(Admin(s.admin, "unban 127.0.0.0/24"), "ok\n");
  EXPECT_TRUE(Joined(s.tcp, "Carol", "127.0.0.3"));
  EXPECT_EQ(Admin(s.admin, "unban 127.0.0.0/24"), "error: no ban on 127.0.0.0/24\n");
  EXPECT_THAT(Admin(s.admin, "ban 300.1.1.1 1h"), HasSubstr("error: bad address or range"));
  EXPECT_THAT(Admin(s.admin, "ban Zed 5q"), HasSubstr("error: bad duration \"5q\""));

  // Reload takes the files as they are now.
  std::ofstream(s.bans) << "Zed 0 reloaded\n";
  std::ofstream(s.motd) << "New rules\n";
  EXPECT_EQ(Admin(s.admin, "reload"), "ok\n");
  EXPECT_EQ(Admin(s.admin, "bans"), "Zed until the server stops reloaded\nok\n");
  EXPECT_FALSE(Joined(s.sock, "Zed", "", &why));
  EXPECT_EQ(why, "Banned: reloaded");
  auto frank = Joined(s.sock, "Frank");
  ASSERT_TRUE(frank);
  EXPECT_TRUE(frank->AwaitMessage("New rules"));

  const std::string log = s.server->Stderr();
  EXPECT_THAT(log, HasSubstr(" listening on " + s.admin + " (admin)\n"));
  EXPECT_THAT(log, HasSubstr(" listening on " + s.tcp + " (tcp)\n"));
  EXPECT_THAT(log, HasSubstr("Player Alice joined No speed limit from 127.0.0.2\n"));
  EXPECT_THAT(log, HasSubstr(" Game 1: <Bob> free again\n"));
  EXPECT_THAT(log, Not(HasSubstr("muted words")));
  EXPECT_THAT(log, HasSubstr(" admin: said Maintenance at noon\n"));
  EXPECT_THAT(log, HasSubstr(" admin: kicked Bob (player 2 of game 1): Spamming the lobby\n"));
  EXPECT_THAT(log, HasSubstr(" admin: banned 127.0.0.0/24 for 1h: spam\n"));
  EXPECT_THAT(log, HasSubstr(" admin: kicked banned Alice of game 1\n"));
  EXPECT_THAT(log, HasSubstr(" admin: muted Bob for 10m\n"));
}

TEST(ServerAdmin, DrainWarnsThenDisconnects) {
  Served s({"-drain-seconds", "4"});
  auto alice = Joined(s.sock, "Alice");
  ASSERT_TRUE(alice) << s.server->Stderr();
  s.server->Signal(SIGTERM);
  EXPECT_TRUE(alice->AwaitNotice("Server is shutting down in 4 seconds"));
  // Newcomers are refused while it drains, and a listing says so in place of the games.
  auto asker = Peer::Dial(s.tcp);
  ASSERT_TRUE(asker);
  asker->Send(wire::GameCommandListGames{});
  auto listing = asker->AwaitKind<wire::GameCommandListGames>();
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->Games.size(), 1u);
  EXPECT_EQ(listing->Games[0].Name, "Server is shutting down");
  std::string why;
  EXPECT_FALSE(Joined(s.tcp, "Late", "127.0.0.5", &why));
  EXPECT_EQ(why, "Server is shutting down");
  EXPECT_TRUE(alice->AwaitNotice("Server is shutting down in 3 seconds"));
  auto bye = alice->AwaitKind<wire::GameCommandDisconnect>();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Message, "Server is shutting down");
  EXPECT_TRUE(alice->AwaitClosed());
  EXPECT_EQ(s.server->Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(s.admin));
  const std::string log = s.server->Stderr();
  EXPECT_THAT(log, HasSubstr(" SIGTERM: draining for 4 seconds\n"));
  EXPECT_THAT(log, ContainsRegex(" stopped after [0-9]+ seconds, 1 players served\n$"));
}

TEST(ServerAdmin, SecondSignalOrNobodyEndsDrainAtOnce) {
  {
    Served s({"-drain-seconds", "600"});
    auto alice = Joined(s.sock, "Alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(Admin(s.admin, "drain 600 Moving to a new host"), "ok\n");
    EXPECT_TRUE(alice->AwaitNotice("Moving to a new host"));
    EXPECT_TRUE(alice->AwaitNotice("Server is shutting down in 600 seconds"));
    s.server->Signal(SIGINT);
    auto bye = alice->AwaitKind<wire::GameCommandDisconnect>();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->Message, "Server is shutting down");
    EXPECT_EQ(s.server->Wait(), 0);
  }
  Served s({"-drain-seconds", "600"});
  s.server->Signal(SIGTERM);
  EXPECT_EQ(s.server->Wait(), 0);  // well before the 600 seconds: nobody was there
}

// The limits an operator sets on the command line hold: TCP connections and custom games per
// address, the chat rate and burst.
TEST(ServerAdmin, LimitsFromTheCommandLine) {
  Served s({"-tcp-max-per-address", "2", "-max-games-per-address", "1", "-chat-rate", "1", "-chat-burst", "2"});
  auto alice = Joined(s.tcp, "Alice", "127.0.0.7");
  ASSERT_TRUE(alice) << s.server->Stderr();
  auto second = Peer::DialFrom(s.tcp, "127.0.0.7");
  ASSERT_TRUE(second);
  auto third = Peer::DialFrom(s.tcp, "127.0.0.7");
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->AwaitMessage("Too many connections from your address"));
  EXPECT_TRUE(third->AwaitClosed());

  // One custom game from the address's network; a second is refused.
  second->Join("Maker", 0, {.Name = "mine"});
  EXPECT_TRUE(second->AwaitKind<wire::GameCommandJoinGame>());
  auto maker = Peer::DialFrom(s.tcp, "127.0.0.9");
  ASSERT_TRUE(maker);
  maker->Join("Maker3", 0, {.Name = "theirs"});
  EXPECT_TRUE(maker->AwaitMessage("Failed to join game - Game limit reached"));

  // Two lines at once, then one a second: the third at once is dropped, its sender told.
  auto bob = Joined(s.sock, "Bob");
  ASSERT_TRUE(bob);
  for (const char* line : {"one", "two", "three"}) bob->SendLine(std::string(R"({"cmd":5,"Data":{"m":")") + line + R"("}})");
  EXPECT_TRUE(bob->AwaitNotice("You are sending messages too fast - some were not sent"));
  EXPECT_TRUE(alice->AwaitMessage("two"));
  EXPECT_EQ(Admin(s.admin, "say after"), "ok\n");
  std::vector<std::string> heard;
  auto next = alice->Await([&](const wire::GameCommandInterface& c) {
    const auto* m = wire::As<wire::GameCommandMessage>(c);
    if (m && m->Player != -1) heard.push_back(m->Message);
    return m && m->Message == "after";
  });
  ASSERT_TRUE(next);
  EXPECT_THAT(heard, Not(::testing::Contains("three")));
}

// Every line of a Prometheus text exposition is a HELP or TYPE comment or a sample of a family
// typed before it; counters end in _total. What does not fit is returned.
std::vector<std::string> BadMetricLines(const std::string& body) {
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \S.*)");
  static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge))");
  static const std::regex sample(R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="[^"\\]*"\})? -?[0-9]+(\.[0-9]+)?)");
  std::map<std::string, std::string> typed;
  std::vector<std::string> bad;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, type)) {
      const bool fits = typed.emplace(m[1], m[2]).second && (m[2] != "counter" || m[1].str().ends_with("_total"));
      if (!fits) bad.push_back(line);
    } else if (std::regex_match(line, m, help)) {
    } else if (!std::regex_match(line, m, sample) || !typed.count(m[1])) {
      bad.push_back(line);
    }
  }
  return bad;
}

// /metrics for the operator: in the text format (and clean for promtool where it is installed),
// players by how they came, bans in force, kicks by reason, the build and the process.
TEST(ServerAdmin, MetricsForTheOperator) {
  const int port = FreePort();
  Served s({"-debug-address", "127.0.0.1:" + std::to_string(port)});
  auto alice = Joined(s.tcp, "Alice", "127.0.0.2");
  auto bob = Joined(s.sock, "Bob");
  ASSERT_TRUE(alice && bob) << s.server->Stderr();
  EXPECT_EQ(Admin(s.admin, "ban 10.0.0.0/8 1h"), "ok\n");
  std::string page = HttpGet(port, "/metrics");
  std::string body = page.substr(page.find("\r\n\r\n") + 4);
  EXPECT_THAT(BadMetricLines(body), ::testing::IsEmpty());
  for (const char* line : {"brikal_players_connected{via=\"tcp\"} 1\n", "brikal_players_connected{via=\"socket\"} 1\n",
                           "brikal_players_connected{via=\"ssh\"} 0\n", "brikal_ssh_sessions 0\n", "brikal_bans 1\n",
                           "brikal_build_info{version=\"" BRIKAL_VERSION "\"} 1\n",
                           "# TYPE process_cpu_seconds_total counter\n", "# TYPE process_open_fds gauge\n"}) {
    EXPECT_THAT(body, HasSubstr(line));
  }
  EXPECT_THAT(body, ContainsRegex("\nprocess_cpu_seconds_total [0-9]+\\.[0-9]{3}\n"));
  EXPECT_THAT(body, ContainsRegex("\nprocess_open_fds [1-9][0-9]*\n"));
  EXPECT_THAT(body, ContainsRegex("\nprocess_max_fds [1-9][0-9]*\n"));
  EXPECT_THAT(body, ContainsRegex("\nprocess_resident_memory_bytes [1-9][0-9]{5,}\n"));
  const auto started = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(body, m, std::regex("\nprocess_start_time_seconds ([0-9]+)\n")));
  EXPECT_NEAR(std::stoll(m[1]), started, 30);

  EXPECT_EQ(Admin(s.admin, "kick Bob"), "ok\n");
  EXPECT_TRUE(bob->AwaitClosed());
  page = HttpGet(port, "/metrics");
  EXPECT_THAT(page, ContainsRegex("\nbrikal_kicks_total\\{reason=\"operator\"\\} [1-9]"));
  EXPECT_THAT(page, ContainsRegex("\nbrikal_connections_accepted_total [2-9]"));
#ifdef BRIKAL_PROMTOOL
  const std::string file = s.dir.path + "/metrics.txt";
  std::ofstream(file) << page.substr(page.find("\r\n\r\n") + 4);
  const std::string cmd = std::string(BRIKAL_PROMTOOL) + " check metrics < " + file + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string said;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) said.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << said;
  EXPECT_EQ(said, "");
#endif
}

// Under a system-call filter that blocks setpriority, -loop-nice cannot work: the server says so
// once and serves on.
TEST(ServerAdmin, RefusedLoopPriorityIsLogged) {
  const std::string tcp = "127.0.0.1:" + std::to_string(FreePort());
  Program blocked({.args = {"-listen-tcp", tcp, "-loop-nice", "5"}, .denySetpriority = true});
  EXPECT_TRUE(blocked.AwaitStderr("event loops: cannot lower their priority (-loop-nice): Operation not permitted\n"))
      << blocked.Stderr();
  EXPECT_TRUE(Joined(tcp, "Alice", "127.0.0.2"));
  Program free({.args = {"-listen-tcp", "127.0.0.1:" + std::to_string(FreePort()), "-loop-nice", "5"}});
  ASSERT_TRUE(free.AwaitStderr("(tcp)\n"));
  std::this_thread::sleep_for(300ms);  // past the first tick, where a refusal would be logged
  EXPECT_THAT(free.Stderr(), Not(HasSubstr("cannot lower")));
}

TEST(ServerAdmin, SocketPathHeldByAnotherFileIsFatalAStaleOneReplaced) {
  TempDir dir{"brikal-admin-path"};
  const std::string taken = dir.path + "/taken", sock = dir.path + "/s.sock";
  std::ofstream(taken) << "x";
  Program refused({.args = {"-listen-socket", sock, "-admin-socket", taken}});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_THAT(refused.Stderr(), HasSubstr("failed to listen on " + taken + ": Address already in use"));
  EXPECT_EQ(Slurp(taken), "x");
  // A server killed leaves its socket file; the next one takes the path over.
  const std::string admin = dir.path + "/admin.sock";
  {
    Program first({.args = {"-listen-socket", sock, "-admin-socket", admin}});
    ASSERT_TRUE(first.AwaitStderr("(admin)"));
    first.Signal(SIGKILL);
    first.Wait();
  }
  ASSERT_TRUE(std::filesystem::exists(admin));
  Program second({.args = {"-listen-socket", sock, "-admin-socket", admin}});
  ASSERT_TRUE(second.AwaitStderr("(admin)")) << second.Stderr();
  EXPECT_THAT(Admin(admin, "games"), HasSubstr("1 No speed limit 0 waiting\n"));
}

}  // namespace
}  // namespace brikal::test
