// The server's computer players: kept in the eternal games while they have fewer than two
// people, playing with the first person who comes, and leaving as the second comes.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/eventually.h"
#include "mino/matrix.h"
#include "server/bots.h"
#include "server/server.h"
#include "peer.h"
#include "shared_test_util.h"
#include "test_executors.h"

namespace brikal::server {
namespace {

using namespace std::chrono_literals;

TEST(ServerBots, ABotPlaysThePersonAloneAndLeavesForTheSecond) {
  test::TestExecutors exec;  // first: it outlives the server and the bots
  Timing t = test::FastTiming().server;
  t.startCountdown = 300ms;
  test::TempDir dir{"brikal-server-bots"};
  const std::string socket = dir.path + "/brikal.sock";
  auto keeper = std::make_shared<BotKeeper>(2, bot::Level::Normal, *exec.scheduler, t);
  auto server = Server::NewServer({keeper}, 0, exec.exec(), t);
  keeper->Watch([s = server.get()](int64_t id) { return s->RoomByID(id); });
  ASSERT_TRUE(server->ListenInBackground(socket).ok());

  // Two bots spread over the eternal games: one in game 1, one in game 2, none in game 3.
  ASSERT_TRUE(Eventually([&] { return keeper->JoinedIn(1) == 1 && keeper->JoinedIn(2) == 1; }));
  EXPECT_EQ(keeper->BotsIn(3), 0);
  EXPECT_EQ(server->RoomByID(1)->game->PlayerCount(), 1);
  // The listing counts people; the bots are told in the name.
  ASSERT_TRUE(Eventually([&] { return server->ListGames().at(0).Name == "No speed limit (1 bot)"; }));
  EXPECT_EQ(server->ListGames().at(0).Players, 0);

  auto alice = test::Peer::Dial(socket);
  ASSERT_TRUE(alice);
  alice->Join("alice", 1);
  const auto begun = std::chrono::steady_clock::now();
  auto start = alice->AwaitKind<wire::GameCommandStartGame>();
  ASSERT_TRUE(start) << "the bot and alice make two: a match starts";
  EXPECT_LT(std::chrono::steady_clock::now() - begun, t.startCountdown + 2s);
  // The bot plays: its playfield comes with pieces settled in it.
  EXPECT_TRUE(alice->AwaitKind<wire::GameCommandUpdateMatrix>([&](const wire::GameCommandUpdateMatrix& u) {
    for (const auto& [id, m] : u.Matrixes) {
      if (!m) continue;
      mino::MatrixLock l(*m);
      if (std::any_of(m->M.begin(), m->M.end(), [](mino::Block b) { return b != mino::BlockNone; })) return true;
    }
    return false;
  }));
  EXPECT_EQ(keeper->BotsIn(1), 1);

  auto bob = test::Peer::Dial(socket);
  ASSERT_TRUE(bob);
  bob->Join("bob", 1);
  EXPECT_TRUE(Eventually([&] { return keeper->BotsIn(1) == 0 && server->RoomByID(1)->game->PlayerCount() == 2; }))
      << "two people: the bot leaves";
  EXPECT_TRUE(alice->AwaitNotice("Bot1-norm has left the game"));
  EXPECT_EQ(keeper->JoinedIn(2), 1) << "the other game's bot stays";
  EXPECT_TRUE(Eventually([&] {
    const auto l = server->ListGames();
    return l.at(0).Name == "No speed limit" && l.at(0).Players == 2;
  }));

  keeper->Shutdown("done");
  EXPECT_TRUE(Eventually([&] { return server->RoomByID(2)->game->PlayerCount() == 0; }));
  server->Stop();
}

}  // namespace
}  // namespace brikal::server
