// The lobby against scripted peers on a real local socket: listings, join flows, countdown
// and start, custom and practice games, the watchdog, the reaper, listeners, and flat
// resource use as games come and go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/escape.h"
#include "wire/command.h"
#include "net/event_loop.h"
#include "game/game.h"
#include "mino/matrix.h"
#include "server/server.h"
#include "net_util.h"
#include "server_harness.h"

namespace brikal::test {
namespace {

using ::testing::StartsWith;

using namespace std::chrono_literals;
using wire::As;

const std::string kListRequest = R"({"cmd":16,"Data":{}})";

wire::ListedGame Listing(const std::string& name, int64_t maxPlayers = 0, int64_t speedLimit = 0) {
  wire::ListedGame l;
  l.Name = name;
  l.MaxPlayers = maxPlayers;
  l.SpeedLimit = speedLimit;
  return l;
}

int64_t AwaitSeed(Peer& p) {
  auto s = p.AwaitKind<wire::GameCommandStartGame>();
  return s ? s->Seed : 0;
}

std::vector<wire::ListedGame> List(Harness& h) {
  auto p = h.Dial();
  if (!p) return {};
  p->SendLine(kListRequest);
  auto reply = p->AwaitKind<wire::GameCommandListGames>();
  return reply ? reply->Games : std::vector<wire::ListedGame>{};
}

TEST(ServerLobby, ListsTheEternalGamesThenByPlayerCount) {
  Harness h;
  auto p = h.Dial();
  ASSERT_TRUE(p);
  p->SendLine(kListRequest);
  EXPECT_EQ(p->NextLine().value_or(""),
            R"({"cmd":16,"Data":{"g":[{"ID":1,"n":"No speed limit"},{"ID":2,"n":"Speed limit 100","sl":100},)"
            R"({"ID":3,"n":"Speed limit 40","sl":40}]}})");

  auto a = h.Joined("Alice", 3);
  ASSERT_TRUE(a);
  // The same connection may ask again before joining.
  p->SendLine(kListRequest);
  auto reply = p->AwaitKind<wire::GameCommandListGames>();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->Games.size(), 3u);
  EXPECT_EQ(reply->Games[0].ID, 3);
  EXPECT_EQ(reply->Games[0].Players, 1);
  EXPECT_EQ(reply->Games[1].ID, 1);
  EXPECT_EQ(reply->Games[2].ID, 2);
}

TEST(ServerLobby, JoinFlowsAndTheirFirstLines) {
  Harness h;
  const std::string ack = R"({"cmd":7,"Data":{"p":1,"l":{"ID":0}}})";
  const std::string roster = R"({"cmd":9,"Data":{"p":{"1":"Alice"}}})";
  const std::string waiting = R"({"cmd":5,"Data":{"m":"Waiting for at least two players to join..."}})";
  struct Case {
    int64_t gameID;
    std::vector<std::string> first;  // exact lines; a trailing "*" matches a prefix
  };
  const Case cases[] = {
      {1, {ack, roster, waiting}},
      {7, {R"({"cmd":5,"Data":{"m":"Failed to join game - Player limit reached"}})"}},
      {-1, {ack, roster, R"({"cmd":10,"Data":{"s":*)"}},
      {-2, {ack, roster, waiting}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gameID);
    auto p = h.Dial();
    ASSERT_TRUE(p);
    p->Join("Al ice", c.gameID);  // the space is cleaned away
    for (const std::string& want : c.first) {
      const std::string got = p->NextLine().value_or("<none>");
      if (want.back() == '*') {
        EXPECT_THAT(got, StartsWith(want.substr(0, want.size() - 1)));
      } else {
        EXPECT_EQ(got, want);
      }
    }
  }
  EXPECT_TRUE(h.AwaitLog("Game 1: Player Alice joined No speed limit"));
}

TEST(ServerLobby, TwoPlayersGetNoticesCountdownOneSeedAndEveryPlayfield) {
  Harness h;
  int64_t idA = 0, idB = 0;
  auto a = h.Joined("Alice", 1, {}, &idA);
  ASSERT_TRUE(a);
  auto b = h.Joined("Bob", 1, {}, &idB);
  ASSERT_TRUE(b);
  EXPECT_EQ(idA, 1);
  EXPECT_EQ(idB, 2);
  for (Peer* p : {a.get(), b.get()}) {
    EXPECT_TRUE(p->AwaitMessage("Bob has joined the game"));
    EXPECT_TRUE(p->AwaitMessage("Starting game..."));
  }
  const int64_t seedA = AwaitSeed(*a), seedB = AwaitSeed(*b);
  EXPECT_NE(seedA, 0);
  EXPECT_EQ(seedA, seedB);
  for (Peer* p : {a.get(), b.get()}) {
    for (int pass = 0; pass < 3; ++pass) {
      auto u = p->AwaitKind<wire::GameCommandUpdateMatrix>();
      ASSERT_TRUE(u);
      ASSERT_EQ(u->Matrixes.size(), 2u);
      EXPECT_EQ(u->Matrixes.begin()->first, 1);
      EXPECT_EQ(u->Matrixes.at(2)->PlayerName, "Bob");
    }
  }
}

TEST(ServerLobby, AThirdPlayerDuringTheCountdownStartsNoSecondOne) {
  server::Timing t = FastTiming().server;
  t.startCountdown = 600ms;
  Harness h(t);
  auto a = h.Joined("Alice", 2);
  auto b = h.Joined("Bob", 2);
  auto c = h.Joined("Carol", 2);
  ASSERT_TRUE(a && b && c);
  int countdowns = 0;
  auto start = a->Await([&](const wire::GameCommandInterface& cmd) {
    const auto* m = wire::As<wire::GameCommandMessage>(cmd);
    if (m && m->Message == "Starting game...") ++countdowns;
    return cmd.Command() == wire::CommandStartGame;
  });
  ASSERT_TRUE(start);
  EXPECT_EQ(countdowns, 1);
  // A second countdown would start a second match within another countdown's time.
  EXPECT_FALSE(a->Await(
      [](const wire::GameCommandInterface& cmd) {
        const auto* m = wire::As<wire::GameCommandMessage>(cmd);
        return cmd.Command() == wire::CommandStartGame || (m && m->Message == "Starting game...");
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(3 * t.startCountdown)));
}

// A countdown is an entry on the game's timers: forty games counting down at once hold no
// thread each.
TEST(ServerLobby, CountdownsHoldNoThreads) {
  server::Timing t = FastTiming().server;
  t.startCountdown = std::chrono::hours(1);
  Harness h(t);
  constexpr int kGames = 40;
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < kGames; ++i) {
    wire::ListedGame l;
    l.Name = "count" + std::to_string(i);
    auto a = h.Joined("A" + std::to_string(i), 0, l);
    ASSERT_TRUE(a) << i;
    held.push_back(std::move(a));
  }
  const int64_t base = ThreadCount();
  for (const auto& g : h.server().ListGames()) {
    if (g.Name.rfind("count", 0) != 0) continue;
    auto b = h.Joined("B" + std::to_string(g.ID), g.ID);
    ASSERT_TRUE(b) << g.ID;
    EXPECT_TRUE(b->AwaitMessage("Starting game..."));
    held.push_back(std::move(b));
  }
  ASSERT_EQ(held.size(), 2u * kGames);
  // The scheduler may add a spare worker or two as entries arrive; a thread a countdown
  // would be forty.
  EXPECT_LT(ThreadCount(), base + kGames / 2) << "from " << base;
}

TEST(ServerLobby, CustomGamesGetCleanNamesAndClampedLimits) {
  Harness h;
  // Each custom game in turn gets the next ID (after the three eternal games) and is listed
  // cleaned and clamped; its creator waits for a second player.
  struct Case {
    const char* creator;
    wire::ListedGame asked;
    const char* name;
    int64_t maxPlayers, speedLimit;
  };
  const Case cases[] = {
      {"Alice", Listing("  My game!  ", 2000, -3), "My game!", 999, 0},
      {"Bob", Listing("Duo", 1, 2000), "Duo", 1, 999},
  };
  std::vector<std::unique_ptr<Peer>> creators;
  int64_t id = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.creator);
    auto p = h.Joined(c.creator, 0, c.asked);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->AwaitMessage("Waiting for at least two players to join..."));
    wire::ListedGame listed;
    for (const auto& g : List(h))
      if (g.ID == id) listed = g;
    EXPECT_EQ(listed.Name, c.name);
    EXPECT_EQ(listed.MaxPlayers, c.maxPlayers);
    EXPECT_EQ(listed.SpeedLimit, c.speedLimit);
    EXPECT_EQ(listed.Players, 1);
    creators.push_back(std::move(p));
    ++id;
  }
  EXPECT_TRUE(h.AwaitLog("Game 4: Player Alice created new game My game!"));

  auto c = h.Dial();
  ASSERT_TRUE(c);
  c->Join("Carol", 5);
  EXPECT_EQ(c->NextLine().value_or(""), R"({"cmd":5,"Data":{"m":"Failed to join game - Player limit reached"}})");

  // A named listing with ID -1 is created and started at once, alone.
  auto d = h.Joined("Dave", -1, Listing("Now"));
  ASSERT_TRUE(d);
  EXPECT_NE(AwaitSeed(*d), 0);
}

TEST(ServerLobby, TheWatchdogClosesConnectionsThatAreNotPlaced) {
  server::Timing t = FastTiming().server;
  t.joinWatchdog = 300ms;
  Harness h(t);
  auto placed = h.Joined("Alice", 1);
  ASSERT_TRUE(placed);
  auto lister = h.Dial();
  auto refused = h.Dial();
  ASSERT_TRUE(lister && refused);
  lister->SendLine(kListRequest);
  EXPECT_TRUE(lister->AwaitKind<wire::GameCommandListGames>());
  refused->Join("Bob", 7);
  EXPECT_TRUE(refused->AwaitMessage("Failed to join game - Player limit reached"));
  EXPECT_TRUE(lister->AwaitClosed());
  EXPECT_TRUE(refused->AwaitClosed());
  // Admitted earlier, so its watchdog time is over too: the placed player stays connected.
  EXPECT_TRUE(placed->Barrier());
}

TEST(ServerLobby, TheReaperRemovesEndedGamesAndTheirIDsAreReused) {
  server::Timing t = FastTiming().server;
  t.reaper = 100ms;
  Harness h(t);
  auto a = h.Joined("Alice", 0, Listing("Temp"));
  ASSERT_TRUE(a);
  ASSERT_TRUE(h.server().RoomByID(4));
  a->SendLine(R"({"cmd":1,"Data":{}})");
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (h.server().RoomByID(4) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(h.server().RoomByID(4));
  EXPECT_EQ(List(h).size(), 3u);

  auto b = h.Joined("Bob", 0, Listing("Next"));
  ASSERT_TRUE(b);
  auto next = h.server().RoomByID(4);
  ASSERT_TRUE(next);
  game::Game::Locked lock(*next->game);
  EXPECT_EQ(next->Name, "Next");
}

TEST(ServerLobby, StatsCountPlayersAndGames) {
  Harness h;
  auto a = h.Joined("Alice", 1);
  auto b = h.Joined("Bob", 0, Listing("Extra"));
  ASSERT_TRUE(a && b);
  a->SendLine(R"({"cmd":15,"Data":{}})");
  auto s = a->AwaitKind<wire::GameCommandStats>();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Players, 2);
  EXPECT_EQ(s->Games, 4);
  EXPECT_EQ(s->Created, wire::WireTime::Local(h.server().Created()));
}

TEST(ServerLobby, StopListeningRefusesNewConnectionsWhileGamesGoOn) {
  Harness h;
  auto a = h.Joined("Alice", 1);
  ASSERT_TRUE(a);
  ASSERT_TRUE(std::filesystem::exists(h.socket()));
  h.server().StopListening();
  EXPECT_FALSE(std::filesystem::exists(h.socket()));
  EXPECT_FALSE(h.Dial());
  EXPECT_TRUE(a->Barrier());
  h.server().StopListening();  // a second call changes nothing
}

TEST(ServerLobby, ListenFailsOnAnExistingPathAndNamesTheClassifiedAddress) {
  Harness h;
  const std::string taken = h.dir() + "/taken.sock";
  std::ofstream(taken) << "not a socket";
  Status st = h.server().ListenInBackground(taken);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "failed to listen on " + taken + ": Address already in use");
  EXPECT_TRUE(std::filesystem::exists(taken));  // nothing is removed beforehand

  st = h.server().ListenInBackground("g.sock");  // no separator: a host name on port 1984
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message, StartsWith("failed to listen on g.sock:1984: "));
}

TEST(ServerLobby, CustomGamesPerAddressAreLimitedWhileTheyLive) {
  Harness h;
  const auto create = [&](const std::string& address) {
    return h.server().FindGame(server::NewSeat("Maker", nullptr, {}), 0, Listing("mine"), address);
  };
  std::vector<server::RoomPtr> made;
  for (int64_t i = 0; i < server::kPerAddressLimit; ++i) {
    made.push_back(create("203.0.113.9"));
    ASSERT_TRUE(made.back()) << i;
  }
  EXPECT_FALSE(create("203.0.113.9"));
  EXPECT_TRUE(create("198.51.100.7"));
  EXPECT_TRUE(create(""));  // no address: a local socket or a host
  // An ended game no longer counts.
  {
    game::Game::Locked lock(*made.front()->game);
    made.front()->RemovePlayerL(made.front()->game->Players.begin()->first);
  }
  EXPECT_TRUE(create("203.0.113.9"));
}

TEST(ServerLobby, ServesTcpToo) {
  Harness h;
  const std::string address = "127.0.0.1:" + std::to_string(FreePort());
  ASSERT_TRUE(h.server().ListenInBackground(address).ok());
  auto p = Peer::Dial(address);
  ASSERT_TRUE(p);
  p->SendLine(kListRequest);
  EXPECT_TRUE(p->AwaitKind<wire::GameCommandListGames>());
}

TEST(ServerLobby, GamesComingAndGoingLeaveNoThreadsBehind) {
  std::thread([] {}).join();  // a sanitizer's runtime may keep a thread of its own from now on
  const int64_t before = ThreadCount();  // the harness makes the loops and the scheduler
  {
    Harness h;
    const int64_t base = ThreadCount();  // the lobby, its eternal games and the listener
    const auto settle = [&] {
      const auto deadline = std::chrono::steady_clock::now() + kWait;
      // Games keep no threads of their own: their count settles apart from the threads'.
      while ((ThreadCount() > base || h.server().Figures().games > 3) && std::chrono::steady_clock::now() < deadline) {
        h.server().RemoveTerminatedGames();
        std::this_thread::sleep_for(20ms);
      }
      return ThreadCount();
    };
    for (int i = 0; i < 60; ++i) {
      auto p = h.Joined("P" + std::to_string(i), i % 2 == 0 ? -1 : -2);
      ASSERT_TRUE(p);
      p->SendLine(R"({"cmd":1,"Data":{}})");
    }
    // Games and connections need no threads of their own, so there may be nothing to see
    // while they are in play; none may remain once they are gone.
    EXPECT_LE(settle(), base);
    EXPECT_EQ(h.server().Figures().games, 3);
  }
  // Stop ended every task of the server, its games and its connections.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (ThreadCount() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_LE(ThreadCount(), before);
}

}  // namespace
}  // namespace brikal::test
