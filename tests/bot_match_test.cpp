// Computer players as clients of a real server on a local socket: two bots in one game play
// matches to the end, each with a winner, the next match starts, and garbage goes both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

#include "base/task.h"
#include "bot/bot_player.h"
#include "game/game.h"
#include "mino/matrix.h"
#include "net/conn.h"
#include "server/server.h"
#include "server/server_log.h"
#include "shared_test_util.h"
#include "test_executors.h"

namespace brikal::bot {
namespace {

using namespace std::chrono_literals;

// Fast play with many mistakes, so that matches end within a test.
LevelSettings Hasty() {
  LevelSettings s = Settings(Level::Hard);
  s.thinkMs = 4;
  s.paceMs = 2;
  s.mistakePercent = 40;
  s.mistakeChoices = 6;
  return s;
}

// A bot with its log lines collected.
struct Seat {
  std::shared_ptr<game::LogQueue> log = std::make_shared<game::LogQueue>(4096);
  std::mutex mu;
  std::vector<std::string> lines;
  Task collector = Task::Start([this](const StopToken&) {
                     while (auto l = log->Recv()) {
                       std::lock_guard g(mu);
                       lines.push_back(*l);
                     }
                   }).value();
  BotPlayerPtr bot;

  ~Seat() {
    if (bot) bot->Stop();
    log->Close();
  }
  int Count(const std::string& prefix) {
    std::lock_guard g(mu);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  std::string Text() {
    std::lock_guard g(mu);
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
  // The server's garbage totals for this bot in the current match.
  std::array<int64_t, 2> Garbage() {
    game::ClientGamePtr g = bot->Game();
    if (!g) return {};
    std::shared_ptr<mino::Matrix> m;
    {
      game::Game::Locked l(*g->game);
      if (auto p = g->game->FindPlayer(g->LocalPlayer)) m = p->Matrix;
    }
    if (!m) return {};
    mino::MatrixLock l(*m);
    return {m->GarbageSent, m->GarbageReceived};
  }
};

TEST(BotMatch, TwoBotsPlayMatchesToAWinnerWithGarbageBothWays) {
  test::TestExecutors exec;  // first: it outlives the server and the bots
  server::Timing t = test::FastTiming().server;
  t.conn.readDeadline = 1h;
  t.game.fallTime = 200ms;
  t.restartPoll = 100ms;
  t.startCountdown = 50ms;
  test::TempDir dir{"brikal-bots"};
  const std::string socket = dir.path + "/brikal.sock";
  auto server = server::Server::NewServer({}, 0, exec.exec(), t);
  ASSERT_TRUE(server->ListenInBackground(socket).ok());
  {
    std::array<Seat, 2> seats;
    for (int i = 0; i < 2; ++i) {
      auto conn = net::Connect(socket, exec.loops, t.conn);
      ASSERT_TRUE(conn.ok());
      BotPlayer::Options o{BotName(i + 1, Level::Hard), 1, Hasty(), static_cast<uint64_t>(i + 1), seats[i].log};
      seats[i].bot = BotPlayer::Start(conn.value(), o, *exec.scheduler, t.game);
    }
    // Garbage seen by each, and two matches won (a tie, both out in one pass, names no bot).
    std::array<bool, 2> sent{}, received{};
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    auto done = [&] {
      for (int i = 0; i < 2; ++i) {
        const auto g = seats[i].Garbage();
        sent[i] = sent[i] || g[0] > 0;
        received[i] = received[i] || g[1] > 0;
      }
      return sent[0] && sent[1] && received[0] && received[1] && seats[0].Count("* Game over - winner: Bot") >= 2 &&
             seats[1].Count("* Game over - winner: Bot") >= 2;
    };
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);

    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(sent[i]);
      EXPECT_TRUE(received[i]);
      EXPECT_GE(seats[i].Count("* Game over - winner: Bot"), 2) << "two matches ended, each with a bot the winner:\n"
                                                                 << seats[i].Text();
      EXPECT_FALSE(seats[i].bot->Ended());
      EXPECT_GT(seats[i].bot->counts().pieces, 20);
    }
  }
  server->Stop();
}

int64_t Counter(const std::string& name) {
  for (const metrics::Family& f : server::ServerCounters()) {
    if (f.name == name && !f.samples.empty()) return f.samples[0].value;
  }
  ADD_FAILURE() << "no counter " << name;
  return -1;
}

// Hard bots as they play for real, two in the game without a limit and two in "Speed limit
// 100", with the game's own timing: the server's fair play backs every line they claim and
// takes every report they send, and garbage goes both ways in both games.
TEST(BotMatch, HardBotsPassFairPlay) {
  test::TestExecutors exec;
  server::Timing t = test::FastTiming().server;
  t.conn.readDeadline = 1h;
  t.startCountdown = 50ms;
  t.speedLimitGrace = server::Timing{}.speedLimitGrace;
  t.game = game::DefaultTiming();
  test::TempDir dir{"brikal-bots"};
  const std::string socket = dir.path + "/brikal.sock";
  auto server = server::Server::NewServer({}, 0, exec.exec(), t);
  ASSERT_TRUE(server->ListenInBackground(socket).ok());
  const char* counters[] = {"brikal_garbage_claims_dropped_total", "brikal_playfield_reports_refused_total",
                            "brikal_players_removed_invalid_play_total"};
  int64_t before[3];
  for (int i = 0; i < 3; ++i) before[i] = Counter(counters[i]);
  {
    std::array<Seat, 4> seats;
    for (int i = 0; i < 4; ++i) {
      auto conn = net::Connect(socket, exec.loops, t.conn);
      ASSERT_TRUE(conn.ok());
      BotPlayer::Options o{BotName(i + 1, Level::Hard), 1 + i / 2, Settings(Level::Hard),
                           static_cast<uint64_t>(i + 1), seats[i].log, i / 2 ? 100 : 0};
      seats[i].bot = BotPlayer::Start(conn.value(), o, *exec.scheduler, t.game);
    }
    std::array<int64_t, 4> sent{}, received{};
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    auto done = [&] {
      for (int i = 0; i < 4; ++i) {
        const auto g = seats[i].Garbage();
        sent[i] = std::max(sent[i], g[0]);
        received[i] = std::max(received[i], g[1]);
      }
      return std::all_of(sent.begin(), sent.end(), [](int64_t n) { return n > 0; }) &&
             std::all_of(received.begin(), received.end(), [](int64_t n) { return n > 0; });
    };
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_GT(sent[i], 0) << seats[i].Text();
      EXPECT_GT(received[i], 0) << seats[i].Text();
      EXPECT_FALSE(seats[i].bot->Ended());
    }
  }
  server->Stop();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Counter(counters[i]) - before[i], 0) << counters[i];
}

}  // namespace
}  // namespace brikal::bot
