// Headless clients against a real Server on a local socket in a temporary directory: a
// practice match played until the playfield tops out and the next match starts, a
// two-player game in which the idle player is kicked while the moving one stays, and one in
// which the garbage a clear sends reaches the opponent as fast as the game's own timing lets it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <optional>
#include <thread>

#include "net/conn.h"
#include "game/game.h"
#include "game/join.h"
#include "mino/rules.h"
#include "server/server.h"
#include "base/eventually.h"
#include "shared_test_util.h"
#include "test_executors.h"

namespace brikal::game {
namespace {

using ::testing::Each;
using namespace std::chrono_literals;

// Matches short enough to top out and restart, and an idle spell short enough to be kicked
// for, within a test; peers that stay silent for a test's length.
server::Timing Short() {
  server::Timing t = test::FastTiming().server;
  t.conn.readDeadline = 1h;
  t.game.fallTime = 30ms;
  t.game.playfield.lockDelay = 40ms;
  t.garbageDelivery = 20ms;
  t.idleGrace = 150ms;
  t.idleLimit = 450ms;
  t.kickClose = 30ms;
  t.restartPoll = 200ms;
  t.dropClosed = 100ms;
  t.startCountdown = 50ms;
  return t;
}


// A client as the terminal client runs one, without a screen: its redraw requests are never
// taken (posting them never waits) and its log lines are collected.
struct Client {
  explicit Client(const server::Timing& t) : timing(t) {
    collector = std::thread([this] {
      while (auto l = logger->Recv()) {
        std::lock_guard g(mu);
        lines.push_back(*l);
      }
    });
  }
  ~Client() {
    game.reset();
    if (conn) conn->Close();
    logger->Close();
    collector.join();
  }

  bool Join(const std::string& address, const std::string& name, int64_t gameID) {
    auto c = net::Connect(address, exec.loops, timing.conn);
    if (!c.ok()) return false;
    conn = c.value();
    auto g = game::JoinGame(conn, name, gameID, nullptr, logger, draw, *exec.scheduler, timing.game);
    if (!g.ok() || !g.value()) return false;
    game = g.value();
    return true;
  }

  bool Logged(const std::string& line) {
    std::lock_guard g(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::shared_ptr<mino::Matrix> Local() {
    game::Game::Locked l(*game->game);
    auto p = game->game->FindPlayer(game->LocalPlayer);
    return p ? p->Matrix : nullptr;
  }
  int64_t Count(const std::string& line) {
    std::lock_guard g(mu);
    return std::count(lines.begin(), lines.end(), line);
  }
  bool LocalOver() {
    auto m = Local();
    mino::MatrixLock l(*m);
    return m->GameOver;
  }

  test::TestExecutors exec;  // first: it outlives the connection and the game
  server::Timing timing;
  event::ChangeSignalPtr draw = std::make_shared<event::ChangeSignal>();
  game::LogQueuePtr logger = std::make_shared<game::LogQueue>(10);
  std::mutex mu;
  std::vector<std::string> lines;
  std::thread collector;
  net::ConnPtr conn;
  game::ClientGamePtr game;
};

// a joins game 1 and waits there alone until b joins too: both placed, the match under way.
bool JoinBoth(server::Server& server, const std::string& socket, Client& a, Client& b) {
  auto joinedA = std::async(std::launch::async, [&] { return a.Join(socket, "a", 1); });
  const bool alone = Eventually([&] {
    auto r = server.RoomByID(1);
    return r && r->game->PlayerCount() == 1;
  });
  const bool joinedB = alone && b.Join(socket, "b", 1);
  return joinedA.get() && joinedB;
}

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    server = server::Server::NewServer({}, 0, exec.exec(), t);
    ASSERT_TRUE(server->ListenInBackground(socket).ok());
  }
  void TearDown() override { server->Stop(); }

  test::TestExecutors exec;  // first: it outlives the server
  server::Timing t = Short();
  test::TempDir dir{"brikal-game"};
  std::string socket = dir.path + "/brikal.sock";
  std::unique_ptr<server::Server> server;
};

TEST_F(Headless, PracticeMatchTopsOutAndRestarts) {
  Client c(t);
  ASSERT_TRUE(c.Join(socket, "bot", -1));
  int64_t firstSeed;
  {
    game::Game::Locked l(*c.game->game);
    EXPECT_TRUE(c.game->game->Started);
    EXPECT_GT(c.game->LocalPlayer, 0);
    firstSeed = c.game->game->Seed;
  }
  EXPECT_NE(firstSeed, 0);
  // Drop pieces until the playfield tops out.
  ASSERT_TRUE(Eventually([&] {
    c.game->ProcessAction(event::HardDrop);
    return c.LocalOver();
  }));
  EXPECT_TRUE(Eventually([&] { return c.Logged("* bot was knocked out") && c.Logged("* Game over"); }));
  // The server resets and starts the next match with a new seed.
  EXPECT_TRUE(Eventually([&] {
    game::Game::Locked l(*c.game->game);
    return c.game->game->Started && c.game->game->Seed != firstSeed;
  }));
  EXPECT_FALSE(c.LocalOver());
  // Each match start is announced, the restart as much as the first.
  EXPECT_TRUE(Eventually([&] { return c.Count("* Match started") == 2; }));
  auto m = c.Local();
  mino::MatrixLock l(*m);
  EXPECT_NE(m->P, nullptr);
  EXPECT_THAT(m->M, Each(mino::BlockNone));
}

TEST_F(Headless, IdlePlayerIsKickedWhileTheMoverStays) {
  Client a(t), b(t);
  ASSERT_TRUE(JoinBoth(*server, socket, a, b));

  // a keeps moving its piece on and off its spawn column; b does nothing.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    bool left = true;
    while (!done) {
      a.game->ProcessAction(left ? event::MoveLeft : event::MoveRight);
      left = !left;
      std::this_thread::sleep_for(10ms);
    }
  });
  EXPECT_TRUE(Eventually([&] { return b.Logged("* Disconnected - Reason: Idling is not allowed"); }));
  EXPECT_TRUE(Eventually([&] { return a.Logged("* b has left the game"); }));
  EXPECT_TRUE(Eventually([&] { return a.Logged("* Game over - winner: a"); }));
  done = true;
  mover.join();
  EXPECT_FALSE(a.Logged("* Disconnected - Reason: Idling is not allowed"));
  EXPECT_TRUE(b.conn->Finished() || Eventually([&] { return b.conn->Terminated(); }));
  EXPECT_TRUE(b.game->Ended.load());
  EXPECT_TRUE(Eventually([&] { return b.conn->Finished(); }));
  EXPECT_FALSE(b.Logged("* Disconnected - connection to the server lost")) << "the kick was told already";
}

TEST_F(Headless, ALostConnectionIsToldAndEndsThePlay) {
  Client c(t);
  ASSERT_TRUE(c.Join(socket, "bot", -1));
  EXPECT_FALSE(c.game->Ended.load());
  server->Stop();  // the server goes away mid-match
  EXPECT_TRUE(Eventually([&] { return c.Logged("* Disconnected - connection to the server lost"); }));
  EXPECT_TRUE(c.game->Ended.load());
  EXPECT_TRUE(c.LocalOver()) << "no playing on alone";
}

// Fills the bottom row of the client's own playfield but where its piece lands when dropped
// straight down, so that the drop clears that row; with empty, the rest of the playfield is
// emptied first.
void FillBelowPiece(Client& c, bool empty) {
  auto m = c.Local();
  ASSERT_TRUE(m);
  game::Game::Locked gl(*c.game->game);
  mino::MatrixLock l(*m);
  ASSERT_TRUE(m->P);
  if (empty) {
    for (int64_t y = 0; y < m->H + m->B; ++y) {
      for (int64_t x = 0; x < m->W; ++x) mino::SetBlock(*m, x, y, mino::BlockNone);
    }
  }
  const mino::Point ghost = mino::GhostPosition(*m, *m->P);
  for (int64_t x = 0; x < m->W; ++x) {
    bool piece = false;
    for (const mino::Point& p : m->P->Cells) piece |= ghost.X + p.X == x && ghost.Y + p.Y == 0;
    if (!piece) mino::SetBlock(*m, x, 0, mino::BlockSolidBlue);
  }
}

int64_t Pending(Client& c) {
  auto m = c.Local();
  mino::MatrixLock l(*m);
  return m->PendingGarbage;
}

// Two single-row clears in a row: the second, the combo's second landing, sends one line.
// The server holds it until the sender's report shows the clear, which the client sends at
// once: the receiver has it pending within a second, with the game's own timing.
TEST(HeadlessPlay, TheLineAClearSendsIsPendingAtTheOpponentWithinASecond) {
  test::TestExecutors exec;
  server::Timing t = server::DefaultTiming();
  t.startCountdown = 50ms;
  auto server = server::Server::NewServer({}, 0, exec.exec(), t);
  test::TempDir dir{"brikal-game"};
  const std::string socket = dir.path + "/brikal.sock";
  ASSERT_TRUE(server->ListenInBackground(socket).ok());
  {
    Client a(t), b(t);
    ASSERT_TRUE(JoinBoth(*server, socket, a, b));
    ASSERT_TRUE(Eventually([&] {
      auto m = a.Local();
      {
        game::Game::Locked l(*a.game->game);
        if (!a.game->game->Started) return false;
      }
      mino::MatrixLock ml(*m);
      return m->P != nullptr;
    }));

    FillBelowPiece(a, false);
    a.game->ProcessAction(event::HardDrop);
    ASSERT_TRUE(Eventually([&] {
      auto m = a.Local();
      mino::MatrixLock l(*m);
      return m->Combo == 1 && m->P != nullptr;
    }));
    FillBelowPiece(a, true);
    const auto cleared = std::chrono::steady_clock::now();
    a.game->ProcessAction(event::HardDrop);
    ASSERT_TRUE(Eventually([&] { return Pending(b) > 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - cleared, 1s);
    EXPECT_EQ(Pending(b), 1) << "every line sent arrives";
    auto m = a.Local();
    mino::MatrixLock l(*m);
    EXPECT_EQ(m->Combo, 2);
  }
  server->Stop();
}

// The client reads the delta form of the passes: its copy of the opponent's playfield follows
// what the opponent plays (pieces moved, turned and dropped, cells filled), pass by pass.
TEST_F(Headless, TheOpponentsCopyFollowsItsPlayInTheDeltaForm) {
  Client a(t), b(t);
  ASSERT_TRUE(JoinBoth(*server, socket, a, b));
  EXPECT_TRUE(a.game->DeltaForm);
  EXPECT_TRUE(b.game->DeltaForm);
  // What b holds of a's playfield and what a has: cells and piece.
  auto same = [&] {
    std::shared_ptr<mino::Matrix> copy;
    {
      game::Game::Locked l(*b.game->game);
      auto p = b.game->game->FindPlayer(a.game->LocalPlayer);
      if (!p || !p->Matrix) return false;
      copy = p->Matrix;
    }
    auto mine = a.Local();
    std::vector<mino::Block> cells, theirs;
    std::optional<std::pair<mino::Point, mino::Mino>> piece, theirPiece;
    {
      mino::MatrixLock l(*mine);
      cells.assign(mine->M.begin(), mine->M.end());
      if (mine->P) piece.emplace(mine->P->Position, mine->P->Cells);
    }
    {
      mino::MatrixLock l(*copy);
      theirs.assign(copy->M.begin(), copy->M.end());
      if (copy->P) theirPiece.emplace(copy->P->Position, copy->P->Cells);
    }
    return cells == theirs && piece == theirPiece;
  };
  ASSERT_TRUE(Eventually([&] {
    game::Game::Locked l(*a.game->game);
    return a.game->game->Started;
  }));
  const event::GameAction steps[] = {event::MoveLeft, event::RotateCW, event::HardDrop, event::MoveRight,
                                     event::MoveRight, event::HardDrop, event::RotateCCW};
  for (const event::GameAction step : steps) {
    a.game->ProcessAction(step);
    a.game->SetPaused(true);  // the piece stays where the step left it
    ASSERT_TRUE(Eventually(same)) << static_cast<int>(step);
    a.game->SetPaused(false);
  }
  auto m = a.Local();
  mino::MatrixLock l(*m);
  EXPECT_GE(std::count_if(m->M.begin(), m->M.end(), [](mino::Block x) { return x != mino::BlockNone; }), 8);
}

// A server scripted by hand on the other end of a socket pair: lines written and read raw.
struct ScriptedServer {
  int fd = -1;
  std::string buf;
  ~ScriptedServer() {
    if (fd >= 0) ::close(fd);
  }
  void Send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::send(fd, l.data(), l.size(), MSG_NOSIGNAL), static_cast<ssize_t>(l.size()));
  }
  // The next line the client sent that starts with prefix, or empty; the lines before it go to
  // seen.
  std::string Await(const std::string& prefix, std::vector<std::string>* seen = nullptr) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line;
        if (seen) seen->push_back(line);
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    return {};
  }
};

// The client asks for the delta form in its join. An acknowledgement without a version (a
// server from before the form) leaves it reading whole playfields and never asking for them;
// one with version 2 has it read changes, and a change to a copy it was never given whole
// makes it ask for everything whole.
TEST(HeadlessPlay, TheClientReadsTheFormTheAcknowledgementNames) {
  for (const bool delta : {false, true}) {
    SCOPED_TRACE(delta ? "a server of the delta form" : "an older server");
    test::TestExecutors exec;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ScriptedServer server{sv[1]};
    auto conn = net::Conn::NewServerConn(sv[0], exec.loops, Short().conn);
    ASSERT_TRUE(conn.ok());
    Client c(Short());
    c.conn = conn.value();
    auto joined = std::async(std::launch::async, [&] {
      return game::JoinGame(c.conn, "b", 1, nullptr, c.logger, c.draw, *exec.scheduler, c.timing.game);
    });
    const std::string join = server.Await(R"({"cmd":7,)");
    EXPECT_EQ(join.rfind(R"({"cmd":7,"Data":{"v":2,"n":"b","g":1,)", 0), 0u) << join;
    server.Send(delta ? R"({"cmd":7,"Data":{"v":2,"p":2,"l":{"ID":0}}})" : R"({"cmd":7,"Data":{"p":2,"l":{"ID":0}}})");
    server.Send(R"({"cmd":9,"Data":{"p":{"1":"a","2":"b","3":"c"}}})");
    server.Send(R"({"cmd":10,"Data":{"s":7}})");
    auto g = joined.get();
    ASSERT_TRUE(g.ok() && g.value());
    c.game = g.value();
    EXPECT_EQ(c.game->DeltaForm, delta);
    // a's playfield whole, then a change to it and to c's, which was never given whole.
    std::string cells;
    for (int i = 0; i < 240; ++i) cells += i ? (i < 3 ? ",9" : ",0") : "9";
    server.Send(R"({"cmd":12,"Data":{"m":{"1":{"M":[)" + cells + R"(],"P":null}}}})");
    server.Send(R"({"cmd":12,"Data":{"d":{"1":{"c":[3,9]},"3":{"sp":5}}}})");
    server.Send(R"({"cmd":5,"Data":{"p":-1,"m":"taken"}})");
    ASSERT_TRUE(Eventually([&] { return c.Logged("* taken"); }));  // the lines before it are too
    std::shared_ptr<mino::Matrix> a;
    {
      game::Game::Locked l(*c.game->game);
      a = c.game->game->FindPlayer(1)->Matrix;
    }
    {
      mino::MatrixLock l(*a);
      EXPECT_EQ(std::count(a->M.begin(), a->M.end(), mino::BlockSolidBlue), delta ? 4 : 3);
    }
    // The ask went out as the change was taken, before the answer to a ping sent now (a client
    // of an older server never asks).
    server.Send(R"({"cmd":2,"Data":{"m":"after"}})");
    std::vector<std::string> seen;
    ASSERT_FALSE(server.Await(R"({"cmd":3,"Data":{"m":"after"}})", &seen).empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), R"({"cmd":12,"Data":{"f":true}})"), delta ? 1 : 0);
    c.game.reset();
  }
}

// The first match is announced once (by the server's countdown), the next once too (by the
// client); at the end of each, both clients log the same summary of both players, the rows
// the other cleared carried by its playfield ("lc").
TEST_F(Headless, EachMatchIsAnnouncedOnceAndSummedUp) {
  Client a(t), b(t);
  ASSERT_TRUE(JoinBoth(*server, socket, a, b));
  for (Client* c : {&a, &b}) {
    EXPECT_EQ(c->Count("* Starting game..."), 1);
    EXPECT_EQ(c->Count("* Match started"), 0);
  }
  ASSERT_TRUE(Eventually([&] {
    auto m = a.Local();
    mino::MatrixLock ml(*m);
    return m->P != nullptr && !m->GameOver;
  }));
  FillBelowPiece(a, true);
  a.game->ProcessAction(event::HardDrop);
  // b's copy of a's playfield counts the row.
  ASSERT_TRUE(Eventually([&] {
    game::Game::Locked l(*b.game->game);
    game::PlayerPtr pa = b.game->game->FindPlayer(a.game->LocalPlayer);
    if (!pa || !pa->Matrix) return false;
    mino::MatrixLock ml(*pa->Matrix);
    return pa->Matrix->LinesCleared == 1;
  }));
  ASSERT_TRUE(Eventually([&] {
    b.game->ProcessAction(event::HardDrop);
    return b.LocalOver();
  }));
  auto starting = [](Client& c, const std::string& prefix) {
    std::lock_guard g(c.mu);
    std::vector<std::string> out;
    for (const std::string& l : c.lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  };
  for (Client* c : {&a, &b}) {
    ASSERT_TRUE(Eventually([&] { return starting(*c, "* Summary of the match").size() == 1; }));
    const std::string heading = starting(*c, "* Summary of the match")[0];
    EXPECT_TRUE(heading.ends_with("), won by a:")) << heading;
    EXPECT_EQ(starting(*c, "*   a  1 rows, ").size(), 1u);
    EXPECT_EQ(starting(*c, "*   b  0 rows, ").size(), 1u);
  }
  // The next match: announced once, by the client.
  for (Client* c : {&a, &b}) {
    EXPECT_TRUE(Eventually([&] { return c->Count("* Match started") == 1; }));
    EXPECT_EQ(c->Count("* Starting game..."), 1);
  }
}

}  // namespace
}  // namespace brikal::game
