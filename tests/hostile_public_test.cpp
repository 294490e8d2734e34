// A public server against one hostile player: a log pipe nobody reads, one address opening
// connection after connection, a listing grown past what readers take, a chat flood, a
// playfield sent before the start and a garbage claim of a billion lines. The program runs
// where the point is the program (its log task, its descriptor limit); the lobby alone runs
// in the harness, with short timers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/eventually.h"
#include "hostile_util.h"
#include "net_util.h"
#include "program.h"
#include "wire/test_util.h"

namespace brikal::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program on a local socket, its standard error on a pipe read only while reading is on.
Program::Options Public(std::vector<std::string> args) {
  return {.args = std::move(args), .socket = true, .capture = Program::Capture::kToggled};
}

std::unique_ptr<Peer> JoinedPeer(const std::string& address, const std::string& name, int64_t game,
                                 const wire::ListedGame& listing = {}, const std::string& source = "") {
  auto p = Peer::DialFrom(address, source);
  if (!p) return nullptr;
  p->Join(name, game, listing);
  return p->AwaitKind<wire::GameCommandJoinGame>() ? std::move(p) : nullptr;
}

std::unique_ptr<wire::GameCommandListGames> Listing(const std::string& address, const std::string& source = "",
                                                    Timeout timeout = kWait) {
  auto p = Peer::DialFrom(address, source);
  if (!p) return nullptr;
  p->SendLine(R"({"cmd":16,"Data":{}})");
  return p->AwaitKind<wire::GameCommandListGames>(timeout);
}

bool IsFrom(const wire::GameCommandInterface& c, int64_t player) {
  const auto* m = wire::As<wire::GameCommandMessage>(c);
  return m && m->Player == player;
}

TEST(HostilePublic, AStoppedLogPipeStopsNobodyAndItsDropsAreCounted) {
  const int debugPort = FreePort();
  // At the debug level, where every command is logged.
  Program server(Public({"-verbose", "-debug-address", "127.0.0.1:" + std::to_string(debugPort)}));
  auto a = JoinedPeer(server.socket(), "Noisy", 1);
  auto b = JoinedPeer(server.socket(), "Quiet", 1);
  ASSERT_TRUE(a && b);
  // Every command is logged: far more than the pipe and the log queue hold together.
  for (int i = 0; i < 4000; ++i) a->SendLine(R"({"cmd":8,"Data":{"p":7}})");
  ASSERT_TRUE(a->Barrier());
  // The log is stuck, the server is not: a newcomer lists, the players go on.
  EXPECT_TRUE(Listing(server.socket()));
  EXPECT_TRUE(b->Barrier());
  a->SendLine(R"({"cmd":5,"Data":{"m":"still here"}})");
  EXPECT_TRUE(b->Await([](const wire::GameCommandInterface& c) { return IsFrom(c, 1); }));
  server.StartReading();
  EXPECT_TRUE(server.AwaitStderr(" log lines dropped\n")) << server.Stderr().substr(0, 500);
  const std::string metrics = HttpGet(debugPort, "/metrics");
  EXPECT_THAT(metrics, Not(HasSubstr("\nbrikal_log_lines_dropped_total 0\n")));
  EXPECT_THAT(metrics, HasSubstr("\nbrikal_log_lines_dropped_total ")) << metrics;
}

// What one seated player can make the server log: unknown commands of 4 KiB, Stats requests,
// renames and commands of play, as fast as the socket takes them, for about two seconds.
TEST(HostilePublic, NoPlayerCanMakeTheServerLogMoreThanAFewLines) {
  Program server({.args = {}, .socket = true, .capture = Program::Capture::kAll});
  auto a = JoinedPeer(server.socket(), "Noisy", 1);
  auto b = JoinedPeer(server.socket(), "Quiet", 1);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(server.AwaitStderr("Player Quiet joined"));
  const std::size_t logBefore = server.Stderr().size();
  const std::string unknown = R"({"cmd":99,"Data":{"x":")" + std::string(4096, '<') + "\"}}";
  int64_t sent = 0, stats = 0, rounds = 0;
  const auto start = Clock::now();
  auto chatAt = start - 1s;
  for (; Clock::now() - start < 2s; ++rounds) {
    for (int i = 0; i < 50; ++i, sent += 4) {
      a->SendLine(unknown);
      a->SendLine(R"({"cmd":15,"Data":{}})");
      a->SendLine(R"({"cmd":4,"Data":{"n":"Name)" + std::to_string(sent % 7) + "\\u0007\"}}");
      a->SendLine(R"({"cmd":13,"Data":{"l":0}})");
    }
    std::vector<std::string> seen;
    ASSERT_TRUE(a->Barrier(&seen));
    for (const auto& l : seen) stats += l.find("\"cmd\":15") != std::string::npos;
    // The other player is served all along: its chat (within its own allowance) comes back.
    if (Clock::now() - chatAt > 200ms) {
      chatAt = Clock::now();
      b->SendLine(R"({"cmd":5,"Data":{"m":"still here )" + std::to_string(rounds) + "\"}}");
      EXPECT_TRUE(b->AwaitMessage("still here " + std::to_string(rounds), 2s)) << rounds;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(b->Barrier());
  std::this_thread::sleep_for(300ms);  // the log task's batch
  const std::string log = server.Stderr().substr(logBefore);
  std::printf("log: %lld commands in %.1f s, %zu log bytes (%.0f B/s), %lld Stats replies\n",
              static_cast<long long>(sent), seconds, log.size(), log.size() / seconds, static_cast<long long>(stats));
  EXPECT_GT(sent, 2000);
  // A few KB a second at most, whatever the player sends.
  EXPECT_LT(static_cast<double>(log.size()), 4000 * seconds) << log.substr(0, 2000);
  // The unknown commands: one stamped line, its text cut short.
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = log.find('\n', at)) != std::string::npos; at = lf + 1) {
    lines.push_back(log.substr(at, lf - at));
  }
  int faults = 0, renames = 0;
  for (const auto& l : lines) {
    EXPECT_TRUE(!l.empty() && l[0] >= '0' && l[0] <= '9') << "not stamped: " << l.substr(0, 300);
    EXPECT_LT(l.size(), 400u) << l.substr(0, 300);
    faults += l.find("unknown command") != std::string::npos;
    renames += l.find("is now known as") != std::string::npos;
    EXPECT_THAT(l, Not(HasSubstr("-> Nickname"))) << "a rename is logged once";
  }
  EXPECT_EQ(faults, 1) << log.substr(0, 2000);
  // Renames and Stats replies: the burst and the rate, no more.
  EXPECT_GE(renames, 1);
  EXPECT_LE(renames, 5 + static_cast<int>(seconds) + 1);
  EXPECT_GE(stats, 1);
  EXPECT_LE(stats, 5 + static_cast<int64_t>(seconds) + 1);
}

TEST(HostilePublic, OneAddressGetsItsShareAndANewcomerIsServed) {
  const std::string tcp = "127.0.0.1:" + std::to_string(FreePort());
  Program server(Public({"-listen-tcp", tcp}));
  server.StartReading();
  std::unique_ptr<Peer> probe;
  for (auto end = Clock::now() + kWait; !probe && Clock::now() < end; std::this_thread::sleep_for(10ms)) {
    probe = Peer::Dial(tcp);
  }
  ASSERT_TRUE(probe);
  probe.reset();
  // One address: the limit's worth of connections are served, the rest are told and closed.
  // The first ten make a game each at once; joining goes on at the address's join rate.
  std::vector<std::unique_ptr<Peer>> held;
  for (int64_t i = 0; i < server::kPerAddressLimit; ++i) {
    if (i < static_cast<int64_t>(server::kJoinBurst)) {
      wire::ListedGame l;
      l.Name = "hog" + std::to_string(i);
      auto p = JoinedPeer(tcp, "Hog", 0, l);
      ASSERT_TRUE(p) << i;
      held.push_back(std::move(p));
    } else {
      auto p = Peer::Dial(tcp);
      ASSERT_TRUE(p) << i;
      p->SendLine(R"({"cmd":16,"Data":{}})");
      ASSERT_TRUE(p->AwaitKind<wire::GameCommandListGames>()) << i;
      held.push_back(std::move(p));
    }
  }
  for (int i = 0; i < 5; ++i) {
    auto extra = Peer::Dial(tcp);
    ASSERT_TRUE(extra);
    EXPECT_TRUE(extra->AwaitMessage("Too many connections from your address"));
    EXPECT_TRUE(extra->AwaitClosed());
  }
  // Past its burst the address waits for its next join.
  held.back()->Join("Hog", 1);
  EXPECT_TRUE(held.back()->AwaitMessage("Failed to join game - Joining too often, try again shortly"));
  // Another address lists and plays.
  auto list = Listing(tcp, "127.0.0.2");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Games.size(), 3 + static_cast<std::size_t>(server::kJoinBurst));
  EXPECT_TRUE(JoinedPeer(tcp, "Legit", 1, {}, "127.0.0.2"));
  // Five refusals, one log line.
  ASSERT_TRUE(server.AwaitStderr("refused connection from 127.0.0.1"));
  const std::string err = server.Stderr();
  EXPECT_EQ(err.find("refused connection from 127.0.0.1"), err.rfind("refused connection from 127.0.0.1")) << err;
}

TEST(HostilePublic, AServerOutOfDescriptorsStillAnswersAListing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own";
#endif
  Program server(Public({}));
  server.StartReading();
  rlimit rl{64, 64};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &rl, nullptr), 0);
  // Local players (exempt from the per-address limit), each in a game of its own, until a
  // join is answered from a spare descriptor: the server has none left.
  std::vector<std::unique_ptr<Peer>> held;
  bool full = false;
  while (!full && held.size() < 100) {
    auto p = Peer::Dial(server.socket());
    ASSERT_TRUE(p);
    p->Join("Hog", -2);
    auto r = p->Await([](const wire::GameCommandInterface& c) {
      const auto* m = wire::As<wire::GameCommandMessage>(c);
      return c.Command() == wire::CommandJoinGame || (m && m->Message == "Failed to join game - Server is full");
    });
    ASSERT_TRUE(r);
    full = r->Command() == wire::CommandMessage;
    held.push_back(std::move(p));
  }
  ASSERT_TRUE(full);
  auto list = Listing(server.socket());
  ASSERT_TRUE(list);
  EXPECT_GE(list->Games.size(), 3u);
  // A crowd of joiners waits in the backlog; a descriptor freed meanwhile goes back to the
  // spares, not to a waiting joiner, so newcomers behind the crowd are still answered soon.
  std::vector<std::unique_ptr<Peer>> waiting;
  for (int i = 0; i < 40; ++i) {
    auto p = Peer::Dial(server.socket());
    ASSERT_TRUE(p) << i;
    p->Join("Crowd", -2);
    waiting.push_back(std::move(p));
  }
  held.erase(held.begin());  // a player leaves: its descriptor is freed while the crowd waits
  for (int i = 0; i < 3; ++i) {
    auto later = Listing(server.socket(), "", 5s);
    ASSERT_TRUE(later) << i;
    EXPECT_GE(later->Games.size(), 3u);
  }
}

// The listing's line as sent, and its games.
std::vector<wire::ListedGame> ListingLine(Peer& p, std::string* text = nullptr) {
  p.SendLine(R"({"cmd":16,"Data":{}})");
  std::optional<std::string> line;
  while ((line = p.NextLine()) && line->find("\"cmd\":16") == std::string::npos) {
  }
  if (!line) return {};
  if (text) *text = *line;
  const wire::Decoded d = wire::Decode(*line);
  if (d.status != wire::DecodeStatus::Record) return {};
  return wire::AsOrFail<wire::GameCommandListGames>(*d.record).Games;
}

// 400 games whose names escape sixfold on the wire fill the listing past what a reader takes:
// it is cut, yet it still shows the eternal games and the asker's own waiting game first, then
// the fullest game, then the newest; and one network's addresses share one count of games.
TEST(HostilePublic, NoNameHidesTheEternalGamesOrTheAskersOwnGame) {
  Harness h;
  const std::string tcp = "127.0.0.1:" + std::to_string(FreePort());
  ASSERT_TRUE(h.server().ListenInBackground(tcp).ok());
  wire::ListedGame mine;
  mine.Name = "Mine";
  auto own = JoinedPeer(tcp, "Owner", 0, mine, "127.0.1.5");  // the oldest custom game
  ASSERT_TRUE(own);
  wire::ListedGame l;
  l.Name = std::string(24, '<');
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 400; ++i) {
    auto p = h.Joined("Lister", 0, l);
    ASSERT_TRUE(p) << i;
    held.push_back(std::move(p));
  }
  wire::ListedGame pair;
  pair.Name = "Pair";
  auto first = h.Joined("One", 0, pair);
  ASSERT_TRUE(first);
  const int64_t pairID = h.server().ListGames().at(3).ID;  // the fullest custom game: the newest too
  auto second = h.Joined("Two", pairID);
  ASSERT_TRUE(second);

  auto asker = Peer::DialFrom(tcp, "127.0.1.5");
  ASSERT_TRUE(asker);
  std::string text;
  const auto games = ListingLine(*asker, &text);
  EXPECT_LE(text.size(), wire::kMaxLineLength);
  ASSERT_GT(games.size(), 300u);
  EXPECT_LT(games.size(), 405u);
  EXPECT_EQ(games[0].ID, 1);
  EXPECT_EQ(games[1].ID, 2);
  EXPECT_EQ(games[2].ID, 3);
  EXPECT_EQ(games[3].Name, "Mine");
  EXPECT_EQ(games[4].ID, pairID);
  EXPECT_EQ(games[4].Players, 2);
  // Then the newest first: the games were made in the order of their IDs.
  for (std::size_t i = 6; i < games.size(); ++i) EXPECT_LT(games[i].ID, games[i - 1].ID) << i;

  // Anyone else: the same without the other's game, which the cut leaves out.
  auto other = h.Dial();
  ASSERT_TRUE(other);
  const auto seen = ListingLine(*other);
  ASSERT_GT(seen.size(), 300u);
  EXPECT_EQ(seen[0].ID, 1);
  EXPECT_EQ(seen[3].ID, pairID);
  for (const auto& g : seen) EXPECT_NE(g.Name, "Mine");

  // One network, one count: the /24's addresses together make kPerAddressLimit games, no more;
  // the next network makes its own.
  std::vector<std::unique_ptr<Peer>> hogs;
  for (int64_t i = 0; i < server::kPerAddressLimit; ++i) {
    wire::ListedGame g;
    g.Name = "net" + std::to_string(i);
    auto p = JoinedPeer(tcp, "Hog", 0, g, i % 2 ? "127.0.2.1" : "127.0.2.2");
    ASSERT_TRUE(p) << i;
    hogs.push_back(std::move(p));
  }
  auto refused = Peer::DialFrom(tcp, "127.0.2.77");
  ASSERT_TRUE(refused);
  refused->Join("Hog", 0, l);
  EXPECT_TRUE(refused->AwaitMessage("Failed to join game - Game limit reached"));
  EXPECT_TRUE(JoinedPeer(tcp, "Next", 0, l, "127.0.3.1"));
}

// Listing replies a connection gets for a burst of requests sent at once, read until quiet.
int64_t ListingsFor(Peer& p, int requests, std::string* last) {
  std::string burst;
  for (int i = 0; i < requests; ++i) burst += i ? "\n{\"cmd\":16,\"Data\":{}}" : "{\"cmd\":16,\"Data\":{}}";
  p.SendLine(burst);
  int64_t n = 0;
  while (auto line = p.NextLine(300ms)) {
    if (line->rfind("{\"cmd\":16,", 0) != 0) continue;
    ++n;
    *last = *line;
  }
  return n;
}

// Eight connections ask for listings as fast as they can: each is answered within its bucket
// (a burst of four, then two a second), every answer is the one shared encoding, and a player
// joins and plays meanwhile.
TEST(HostilePublic, ListingRequestsAreRationedAndShareOneEncoding) {
  server::Timing t = FastTiming().server;
  t.listingAge = 1h;  // built once for the whole test
  Harness h(t);
  auto b = h.Joined("Bystander", 1);
  ASSERT_TRUE(b);
  std::vector<std::unique_ptr<Peer>> askers;
  for (int i = 0; i < 8; ++i) {
    askers.push_back(h.Dial());
    ASSERT_TRUE(askers.back());
  }
  std::string first;
  for (auto& p : askers) {
    std::string last;
    const int64_t n = ListingsFor(*p, 200, &last);
    EXPECT_GE(n, 4);
    EXPECT_LE(n, 5);
    if (first.empty()) first = last;
    EXPECT_EQ(last, first);
  }
  // A game made meanwhile is not in the shared line until it is built again.
  wire::ListedGame l;
  l.Name = "Later";
  auto later = h.Joined("Later", 0, l);
  ASSERT_TRUE(later);
  auto legit = h.Joined("Legit", 1);
  ASSERT_TRUE(legit);
  EXPECT_TRUE(b->AwaitMessage("Legit has joined the game"));
  // A second round, a second on: two more each, the same line.
  std::this_thread::sleep_for(1s);
  for (auto& p : askers) {
    std::string last;
    const int64_t n = ListingsFor(*p, 200, &last);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 4);
    EXPECT_EQ(last, first);
    EXPECT_THAT(last, Not(HasSubstr("Later")));
  }
  EXPECT_TRUE(b->Barrier());
}

TEST(HostilePublic, AChatFloodIsCutToTheRateAndLoggedOnce) {
  Harness h;
  auto a = h.Joined("Flood", 1);
  auto b = h.Joined("Other", 1);
  ASSERT_TRUE(a && b);
  const auto start = Clock::now();
  for (int i = 0; i < 2000; ++i) a->SendLine(R"({"cmd":5,"Data":{"m":"spam"}})");
  std::vector<std::string> seen;
  ASSERT_TRUE(a->Barrier(&seen));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_THAT(seen, Contains(HasSubstr("too fast")).Times(1));  // the sender alone, once for the whole burst
  std::vector<std::string> other;
  ASSERT_TRUE(b->Barrier(&other));
  int relayed = 0;
  for (const auto& l : other) {
    relayed += l.find("spam") != std::string::npos;
    EXPECT_THAT(l, Not(HasSubstr("too fast")));
  }
  EXPECT_GE(relayed, 10);
  EXPECT_LE(relayed, 10 + static_cast<int>(5 * seconds) + 1);
  // The log is written by a task of its own: wait for the relayed lines to reach it.
  int logged = 0;
  Eventually([&] {
    logged = 0;
    for (const auto& l : h.LogLines()) logged += l.find("spam") != std::string::npos;
    return logged >= relayed;
  }, std::chrono::seconds(5));
  EXPECT_EQ(logged, relayed);
}

TEST(HostilePublic, APlayerRemovedAtTheStartIsToldAndCanJoinAgain) {
  Harness h;
  auto a = h.Joined("Early", 1);
  ASSERT_TRUE(a);
  // A playfield full to the top before the match: no room for the first piece.
  std::string cells;
  for (int i = 0; i < 240; ++i) cells += i ? ",9" : "9";
  a->SendLine(R"({"cmd":12,"Data":{"m":{"0":{"M":[)" + cells + "]}}}}");
  ASSERT_TRUE(a->Barrier());
  auto b = h.Joined("Other", 1);
  ASSERT_TRUE(b);
  auto d = a->AwaitKind<wire::GameCommandDisconnect>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Message, "Failed to take piece");
  EXPECT_TRUE(a->AwaitClosed());
  EXPECT_TRUE(h.Joined("Early", 1));
}

TEST(HostilePublic, AGarbageClaimIsClampedToWhatOneLandingSends) {
  Harness h(FastTiming().server, 1);
  auto a = h.Joined("A", 1);
  auto b = h.Joined("B", 1);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->AwaitKind<wire::GameCommandStartGame>());
  ASSERT_TRUE(b->AwaitKind<wire::GameCommandStartGame>());
  // Eight lines waiting for A make the top combo possible: each could have been cancelled
  // by a landing of it. B's first four lines need five rows (a combo's first landing sends
  // three at most, so a clear came before); a second later its pieces suffice for four more.
  SendBackedGarbage(*b, 5, 4);
  std::this_thread::sleep_for(1s);
  SendBackedGarbage(*b, 4, 4);
  int64_t got = 0;
  ASSERT_TRUE(a->Await([&](const wire::GameCommandInterface& c) {
    if (const auto* r = wire::As<wire::GameCommandReceiveGarbage>(c)) got += r->Lines;
    return got >= 8;
  }));
  SendBackedGarbage(*a, 4, 1000000000);
  auto g = b->AwaitKind<wire::GameCommandReceiveGarbage>();
  ASSERT_TRUE(g);
  // Four rows cleared (three lines) on top of the capped combo bonus of thirteen.
  EXPECT_EQ(g->Lines, 16);
  EXPECT_TRUE(h.AwaitLog("Game 1: Clamped garbage from player 1: 1000000000 lines claimed, 16 sent"));
}

}  // namespace
}  // namespace brikal::test

namespace brikal::test {
namespace {

// A player that joins and leaves game 1 as fast as it can, from a local socket (no join limit)
// and from one TCP address (with it): the players of the game get the roster and the notices
// at most once a pass interval, the last roster right, and the address its burst of joins.
TEST(HostilePublic, JoiningAndLeavingIsToldOncePerInterval) {
  server::Timing t = FastTiming().server;
  t.rosterInterval = 500ms;
  t.joinRefill = 1s;
  Harness h(t);
  const std::string tcp = "127.0.0.1:" + std::to_string(FreePort());
  ASSERT_TRUE(h.server().ListenInBackground(tcp).ok());
  std::vector<std::unique_ptr<Peer>> players;
  for (int i = 0; i < 10; ++i) {
    players.push_back(h.Joined("P" + std::to_string(i), 1));
    ASSERT_TRUE(players.back()) << i;
  }
  std::this_thread::sleep_for(600ms);  // a quiet interval
  ASSERT_TRUE(players[0]->Barrier());
  const auto start = Clock::now();
  int cycles = 0;
  for (; cycles < 200; ++cycles) {
    auto churn = h.Joined("Churn", 1);
    ASSERT_TRUE(churn) << cycles;
    churn->SendLine(R"({"cmd":1,"Data":{}})");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto late = h.Joined("Late", 1);  // a join that stays, gathered with the churn
  ASSERT_TRUE(late);
  std::this_thread::sleep_for(600ms);  // the interval's end: the gathered roster
  std::vector<std::string> seen;
  ASSERT_TRUE(players[0]->Barrier(&seen));
  int rosters = 0, notices = 0;
  std::size_t bytes = 0;
  std::string last;
  for (const auto& l : seen) {
    if (l.rfind("{\"cmd\":9,", 0) == 0) {
      ++rosters;
      last = l;
    }
    notices += l.find("Churn has") != std::string::npos;
    bytes += l.size() + 1;
  }
  std::printf("churn: %d cycles in %.2f s; a player received %d rosters, %d notices, %zu bytes\n", cycles, seconds,
              rosters, notices, bytes);
  const int intervals = static_cast<int>(seconds / 0.5) + 2;
  EXPECT_GE(rosters, 1);
  EXPECT_LE(rosters, intervals);
  EXPECT_LE(notices, intervals);
  // The gathered roster is the latest: the ten players and the late one, the churner gone.
  const wire::Decoded d = wire::Decode(last);
  ASSERT_EQ(d.status, wire::DecodeStatus::Record);
  EXPECT_EQ(wire::AsOrFail<wire::GameCommandUpdateGame>(*d.record).Players.size(), 11u);
  EXPECT_NE(last.find("\"Late\""), std::string::npos);
  EXPECT_EQ(last.find("Churn"), std::string::npos);

  // One address: its burst of joins, then one a second.
  int joined = 0, refused = 0;
  const auto from = Clock::now();
  for (int i = 0; i < 30; ++i) {
    auto p = Peer::DialFrom(tcp, "127.0.0.9");
    ASSERT_TRUE(p);
    p->Join("Churn", 1);
    auto r = p->Await([](const wire::GameCommandInterface& c) {
      const auto* m = wire::As<wire::GameCommandMessage>(c);
      return c.Command() == wire::CommandJoinGame || (m && m->Message.find("Joining too often") != std::string::npos);
    });
    ASSERT_TRUE(r) << i;
    (r->Command() == wire::CommandJoinGame ? joined : refused) += 1;
    p->SendLine(R"({"cmd":1,"Data":{}})");
  }
  const double spent = std::chrono::duration<double>(Clock::now() - from).count();
  EXPECT_GE(joined, 10);
  EXPECT_LE(joined, 10 + static_cast<int>(spent) + 1);
  EXPECT_EQ(joined + refused, 30);
  EXPECT_TRUE(players[1]->Barrier());
}

}  // namespace
}  // namespace brikal::test
