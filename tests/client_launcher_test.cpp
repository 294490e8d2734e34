// The game launcher: a practice game on its own in-process server behind a local socket in a
// "brikal*" temporary directory, and an online game created from the new-game form's texts
// on a real server, with the farewell on shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "client/gui.h"
#include "client/launcher.h"
#include "game/client_game.h"
#include "game/game.h"
#include "server_harness.h"
#include "widgets/screen_memory.h"

namespace brikal::client {
namespace {

using ::testing::StartsWith;

// Each test sets what it needs in shared, calls Make and then drives the launcher through Launch
// and Shutdown. The Gui is a real one, drawing to a 100 by 30 screen in memory, so no terminal is
// needed.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() : shared(exec.exec(), test::FastTiming()) {
    app = std::make_shared<widgets::Application>(std::make_shared<widgets::MemoryScreen>(100, 30));
    gui = std::make_unique<Gui>(shared, app);
    EXPECT_TRUE(gui->Init(false, 0).ok());
  }
  // The launcher goes first because it was built on the Gui and shared. A game still current after
  // that is shut down here, while the executors it runs on are alive.
  ~LauncherTest() override {
    launcher.reset();
    gui.reset();
    if (auto g = shared.CurrentGame()) g->Shutdown();
  }
  // The launcher is built per test rather than in the constructor, since the options differ and
  // are moved into it.
  void Make(Options o) { launcher = std::make_unique<Launcher>(shared, *gui, std::move(o)); }

  test::TestExecutors exec;  // first: it outlives the games and the practice server
  Shared shared;
  std::shared_ptr<widgets::Application> app;
  std::unique_ptr<Gui> gui;
  std::unique_ptr<Launcher> launcher;
};

TEST_F(LauncherTest, PracticeGameBehindLocalSocket) {
  Options o;
  // The numbers pair up as column,row: 1,0 and 2,0 are filled, and the last 3 has no row, so it
  // fills nothing.
  o.matrix = "1,0,2,0,3";
  Make(o);
  launcher->Launch(JoinRequest{.gameID = kJoinPractice});
  EXPECT_TRUE(shared.gameInProgress.load());
  // The path is copied now because it is checked again after Shutdown.
  const std::filesystem::path dir = launcher->TempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_THAT(dir.filename().string(), StartsWith("brikal"));
  EXPECT_TRUE(std::filesystem::is_socket(dir / "brikal.sock"));

  game::ClientGamePtr cg = shared.CurrentGame();
  ASSERT_TRUE(cg);
  const game::GamePtr& g = cg->game;
  auto local = g->FindPlayer(cg->LocalPlayer);
  ASSERT_TRUE(local && local->Matrix);
  {
    mino::MatrixLock lock(*local->Matrix);
    // Cells are stored row by row from row 0, so in that row the index is the column.
    EXPECT_EQ(local->Matrix->M[1], mino::BlockGarbage);
    EXPECT_EQ(local->Matrix->M[2], mino::BlockGarbage);
    EXPECT_EQ(local->Matrix->M[3], mino::BlockNone);
  }

  launcher->Shutdown();
  EXPECT_FALSE(std::filesystem::exists(dir)) << "the temporary directory goes at shutdown";
}

// Against the computer: the bots join the practice game on its socket, as clients; the
// launch returns once the match has started with all three; leaving takes the bots and the
// server away.
TEST_F(LauncherTest, PracticeAgainstTheComputer) {
  Make(Options{});
  shared.SetPlayerName("tester");
  JoinRequest request{.gameID = kJoinPractice};
  request.bots = 2;
  request.level = bot::Level::Easy;
  launcher->Launch(request);
  EXPECT_FALSE(shared.practice.load()) << "a game against the computer does not pause";
  const std::filesystem::path dir = launcher->TempDir();
  ASSERT_FALSE(dir.empty());
  game::ClientGamePtr cg = shared.CurrentGame();
  ASSERT_TRUE(cg);
  // This copy keeps the bots reachable after the launcher has dropped its own list, so that their
  // games can be checked once they have left.
  const std::vector<bot::BotPlayerPtr> bots = launcher->Bots();
  ASSERT_EQ(bots.size(), 2u);
  // One limit of 20 seconds covers both waits below, not each of them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The names are copied out under the game's lock, which is free again between polls so that
  // joins can be taken in.
  auto names = [&] {
    game::Game::Locked l(*cg->game);
    std::vector<std::string> out;
    for (const auto& [id, p] : cg->game->Players) out.push_back(p->Name);
    return out;
  };
  while (names().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The order is left open, as the test does not fix who joins first.
  EXPECT_THAT(names(), ::testing::UnorderedElementsAre("tester", bot::BotName(1, bot::Level::Easy),
                                                       bot::BotName(2, bot::Level::Easy)));
  for (const auto& b : bots) {
    while (!b->Game() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(b->Game()) << b->options().name << " plays in the match";
    EXPECT_EQ(b->options().level.name, "easy");
  }

  // Leaving is a launch too, with its own game ID in the request.
  launcher->Launch(JoinRequest{.gameID = kJoinLeave});
  EXPECT_TRUE(launcher->Bots().empty());
  for (const auto& b : bots) EXPECT_FALSE(b->Game()) << b->options().name << " left with the game";
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(LauncherTest, NewGameFromFormAndFarewell) {
  test::Harness harness(test::FastTiming().server, 1);
  // Set before the launch, so that the new game is created on the harness's server.
  shared.connect = harness.socket();
  shared.SetPlayerName("alice");
  Make(Options{});
  // The join returns once the match starts, which needs a second player.
  auto launched = std::async(std::launch::async, [&] {
    launcher->Launch(JoinRequest{.gameID = kJoinNewGame, .name = "  my game ", .maxPlayers = "8", .speedLimit = ""});
  });
  // Zero means the game is not listed yet. It is looked for by its trimmed name, "my game", though
  // the form gave spaces around it.
  int64_t id = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (id == 0 && std::chrono::steady_clock::now() < deadline) {
    for (const auto& listed : harness.server().ListGames())
      if (listed.Name == "my game") {
        EXPECT_EQ(listed.MaxPlayers, 8);
        EXPECT_EQ(listed.SpeedLimit, 0) << "an empty limit reads as none";
        id = listed.ID;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(id, 0);
  // The second player lets the match start, which releases the launch waiting in the other thread.
  // The handle is held to the end of the test.
  auto bob = harness.Joined("bob", id);
  ASSERT_TRUE(bob);
  // Once the future is ready, the other thread is done with the launcher and this one may use it.
  ASSERT_EQ(launched.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Held past Shutdown, because the expected log line needs the local player's ID.
  game::ClientGamePtr cg = shared.CurrentGame();
  ASSERT_TRUE(cg);
  EXPECT_NE(cg->LocalPlayer, 0);
  EXPECT_TRUE(launcher->TempDir().empty()) << "an online game has no practice server";

  launcher->Shutdown();
  // The ID appears twice, as the sender and in the data: for game 1 and player 1 the line is Game
  // 1: 1 -> Disconnect {"sp":1}.
  EXPECT_TRUE(harness.AwaitLog("Game " + std::to_string(id) + ": " + std::to_string(cg->LocalPlayer) +
                               " -> Disconnect {\"sp\":" + std::to_string(cg->LocalPlayer) + "}"))
      << "the server receives a farewell Disconnect";
}

}  // namespace
}  // namespace brikal::client
