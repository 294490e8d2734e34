// Clients that vanish, stall or misbehave in a running match, each a process of its own
// (hostile_peer) against a real server in this process: killed with SIGKILL, two at the same
// instant, stopped with SIGSTOP, never reading, flooding the chat. The server must not die of
// a broken pipe (this process keeps the default SIGPIPE action), drops them within its read
// deadline, and the match goes on for the others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/eventually.h"
#include "wire/codec.h"
#include "game/game.h"
#include "hostile_util.h"
#include "mino/matrix.h"

extern char** environ;

namespace brikal::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wire::As;

class Child {
 public:
  Child(const std::string& socket, int64_t game, const std::string& name, const std::string& mode) {
    std::vector<std::string> args = {BRIKAL_HOSTILE_PEER, socket, std::to_string(game), name, mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  ~Child() { Kill(); }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Names in a broadcast and whether any of them is out.
struct Pass {
  std::vector<std::string> names;
  bool anyOut = false;
};

// Two players in this process who keep playing (a sideways move now and then, so neither is
// idle nor silent) while the test watches Ann's broadcasts.
class Table {
 public:
  Table(Harness& h, const std::string& game) {
    wire::ListedGame l;
    l.Name = game;
    ann_ = h.Joined("Ann", 0, l);
    if (!ann_) return;
    for (const auto& g : h.server().ListGames()) {
      if (g.Name == game) id = g.ID;
    }
    ben_ = h.Joined("Ben", id);
  }
  bool ok() const { return ann_ && ben_ && id > 0; }
  int64_t id = 0;

  // Plays until a broadcast satisfies done; gives the time it took (or kWait when none did).
  // A winner announced meanwhile means the match did not go on: counted in winners.
  Duration PlayUntil(const std::function<bool(const Pass&)>& done) {
    const auto start = Clock::now(), end = start + kWait;
    for (int64_t i = 0; Clock::now() < end; ++i) {
      const std::string move = MatrixUpdateLine(0, i % 2 == 0 ? 3 : 5);
      ann_->SendLine(move);
      ben_->SendLine(move);
      for (int k = 0; k < chat; ++k) {
        const std::string line = R"({"cmd":5,"Data":{"m":")" + std::string(200, 'c') + R"("}})";
        ann_->SendLine(line);
        ben_->SendLine(line);
      }
      // Both read all the time, so neither becomes a slow reader; moves go out every 50 ms,
      // so neither falls silent for the read deadline.
      const auto slice = Clock::now() + 50ms;
      for (int n = 0; n < 5000 && ben_->NextLine(2ms); ++n) {
      }
      while (Clock::now() < slice) {
        auto line = ann_->NextLine(5ms);
        if (!line) continue;
        wire::Decoded d = wire::Decode(*line);
        if (d.status != wire::DecodeStatus::Record) continue;
        if (const auto* o = wire::As<wire::GameCommandGameOver>(*d.record); o && !o->Winner.empty()) {
          ++winners;
          ADD_FAILURE() << "winner " << o->Winner << " after a pass with " << testing::PrintToString(last.names)
                        << (last.anyOut ? " (someone out)" : "");
        }
        const auto* u = wire::As<wire::GameCommandUpdateMatrix>(*d.record);
        if (!u) continue;
        Pass pass;
        for (const auto& [pid, m] : u->Matrixes) {
          pass.names.push_back(m->PlayerName);
          pass.anyOut = pass.anyOut || m->GameOver;
        }
        last = pass;
        if (done(pass)) return Clock::now() - start;
      }
    }
    return kWait;
  }
  int winners = 0;
  Pass last;
  int chat = 0;  // chat lines each of the two sends per 50 ms

 private:
  std::unique_ptr<Peer> ann_, ben_;
};

bool Exactly(const Pass& p, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  auto got = p.names;
  std::sort(got.begin(), got.end());
  return got == names && !p.anyOut;
}

double Ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

server::Timing DropTiming() {
  server::Timing t = FastTiming().server;
  t.startCountdown = 1500ms;  // every child joins before the match starts
  t.conn.readDeadline = 1s;
  t.conn.writeDeadline = 1s;
  t.conn.keepAlive = 300ms;
  return t;
}

TEST(HostileDrops, KilledClientsAreDroppedAndTheMatchGoesOn) {
  const server::Timing t = DropTiming();
  Harness h(t);
  Table table(h, "Drops");
  ASSERT_TRUE(table.ok());
  Child c1(h.socket(), table.id, "Cid", "play"), c2(h.socket(), table.id, "Dee", "play"),
      c3(h.socket(), table.id, "Eli", "play");
  ASSERT_LT(table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben", "Cid", "Dee", "Eli"}); }), kWait)
      << "all five in the match";

  c1.Kill();  // SIGKILL mid-match
  const Duration one = table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben", "Dee", "Eli"}); });
  EXPECT_LT(one, t.conn.readDeadline + t.dropClosed + 2s);

  // Two at the same instant.
  c2.Signal(SIGKILL);
  c3.Signal(SIGKILL);
  c2.Kill();
  c3.Kill();
  const Duration two = table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben"}); });
  EXPECT_LT(two, t.conn.readDeadline + t.dropClosed + 2s);
  // And it goes on: a few more passes with both in, nobody out, no winner.
  for (int i = 0; i < 5; ++i) {
    ASSERT_LT(table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben"}); }), kWait);
  }
  EXPECT_EQ(table.winners, 0);
  std::printf("[ figures ] killed client dropped after %.0f ms; two at once after %.0f ms\n", Ms(one), Ms(two));
}

TEST(HostileDrops, AStoppedClientIsDroppedWithinTheReadDeadline) {
  const server::Timing t = DropTiming();
  Harness h(t);
  Table table(h, "Stops");
  ASSERT_TRUE(table.ok());
  Child c(h.socket(), table.id, "Cid", "play");
  ASSERT_LT(table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben", "Cid"}); }), kWait);
  c.Signal(SIGSTOP);  // silent, and reads nothing: its stream stays open
  const Duration d = table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben"}); });
  EXPECT_LT(d, t.conn.readDeadline + t.conn.writeDeadline + t.dropClosed + 2s);
  for (int i = 0; i < 5; ++i) {
    ASSERT_LT(table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben"}); }), kWait);
  }
  EXPECT_EQ(table.winners, 0);
  std::printf("[ figures ] stopped client dropped after %.0f ms (read deadline %.0f ms)\n", Ms(d), Ms(t.conn.readDeadline));
  c.Signal(SIGCONT);
}

// The others' broadcast gaps while one player never reads, or floods the chat: the game
// never waits for the offender, which is dropped at its write deadline.
TEST(HostileDrops, ASlowReaderOrAFlooderStallsTheOthersOnlyBriefly) {
  for (const char* mode : {"stall", "flood"}) {
    SCOPED_TRACE(mode);
    server::Timing t = DropTiming();
    // The offender goes at its write deadline; the others, a child process among them, must
    // not go as silent when a loaded machine holds them up for a second.
    t.conn.readDeadline = 3s;
    Harness h(t);
    Table table(h, "Slow");
    ASSERT_TRUE(table.ok());
    Child c(h.socket(), table.id, "Cid", "play");
    ASSERT_LT(table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben", "Cid"}); }), kWait);
    Child bad(h.socket(), table.id, "Bad", mode);
    Duration worst{};
    auto prev = Clock::now();
    bool joined = false, dropped = false;
    const auto end = prev + 2 * kWait;
    while (!dropped && Clock::now() < end) {
      ASSERT_LT(table.PlayUntil([&](const Pass& p) {
        joined = joined || p.names.size() == 4;
        dropped = joined && Exactly(p, {"Ann", "Ben", "Cid"});
        return true;
      }), kWait);
      const auto now = Clock::now();
      worst = std::max(worst, now - prev);
      prev = now;
    }
    EXPECT_TRUE(dropped) << "joined " << joined << ", last pass " << testing::PrintToString(table.last.names)
                         << (table.last.anyOut ? " (someone out)" : "");
    EXPECT_LT(worst, t.conn.writeDeadline + 10 * t.game.fallTime);
    EXPECT_EQ(table.winners, 0);
    std::printf("[ figures ] %s: longest gap between broadcasts %.0f ms (pass %.0f ms, write deadline %.0f ms)\n",
                mode, Ms(worst), Ms(t.game.fallTime), Ms(t.conn.writeDeadline));
  }
}

// One player of a running four-player game stops reading while the others play and chat. Its
// queue fills, yet the others get every pass on time and a new connection its listing at once;
// the offender is closed at its write deadline, never holding more than the hard bound.
TEST(HostileDrops, APlayerWhoStopsReadingHoldsUpNobody) {
  server::Timing t = DropTiming();
  t.conn.writeDeadline = 3s;  // the bounds below are half of it: a waiting game would miss them
  t.conn.readDeadline = 4s;
  Harness h(t, /*logLevel=*/1);
  Table table(h, "Stall");
  ASSERT_TRUE(table.ok());
  Child cid(h.socket(), table.id, "Cid", "play");
  ASSERT_LT(table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben", "Cid"}); }), kWait);
  Child bad(h.socket(), table.id, "Bad", "stall");
  ASSERT_LT(table.PlayUntil([](const Pass& p) { return p.names.size() == 4; }), kWait);
  const server::RoomPtr room = h.server().RoomByID(table.id);
  ASSERT_TRUE(room);
  net::ConnPtr offender;
  {
    game::Game::Locked lock(*room->game);
    for (const auto& [id, p] : room->game->Players) {
      if (p->Name == "Bad") offender = room->SeatL(id)->Conn;
    }
  }
  ASSERT_TRUE(offender);

  table.chat = 6;  // relayed to Bad too: its stream fills within a few seconds
  Duration worstGap{}, worstListing{};
  std::optional<Clock::time_point> full, closed;
  // Full: more queued than a stream that takes everything holds while its lines wait for
  // their loop's round of sends (a pass and a chat line or two); it grows by a few kilobytes
  // a pass once the stream is full.
  constexpr std::size_t kFullBytes = 8 * 1024;
  auto prev = Clock::now();
  const auto end = prev + 2 * kWait;
  while (Clock::now() < end && !(closed && Clock::now() > *closed + 1s)) {
    ASSERT_LT(table.PlayUntil([](const Pass&) { return true; }), kWait);
    const auto now = Clock::now();
    if (full) worstGap = std::max(worstGap, now - prev);
    prev = now;
    if (!full && offender->QueuedBytes() > kFullBytes) full = now;
    if (!closed && offender->Terminated()) closed = now;
    if (full && !closed) {
      auto fresh = h.Dial();
      ASSERT_TRUE(fresh);
      const auto asked = Clock::now();
      fresh->SendLine(R"({"cmd":16,"Data":{}})");
      ASSERT_TRUE(fresh->AwaitKind<wire::GameCommandListGames>());
      worstListing = std::max(worstListing, Clock::now() - asked);
    }
  }
  table.chat = 0;
  ASSERT_TRUE(full) << "the offender's stream never filled: nothing was tested";
  ASSERT_TRUE(closed) << "the offender was never closed";
  EXPECT_LT(*closed - *full, t.conn.writeDeadline + 3s);
  EXPECT_LE(offender->PeakQueuedBytes(), net::kOutHardBytes);
  EXPECT_LT(worstGap, t.conn.writeDeadline / 2);
  EXPECT_LT(worstListing, t.conn.writeDeadline / 2);
  // Logged once, at the debug level.
  const std::string logged =
      "connection of player " + std::to_string(offender->Player()) + " closed: took nothing for the write deadline";
  Eventually([&] { return h.HasLogContaining(logged); }, kWait);
  const auto lines = h.LogLines();
  EXPECT_THAT(lines, Contains(HasSubstr(" closed: ")).Times(1));
  EXPECT_THAT(lines, Contains(HasSubstr(logged)));
  EXPECT_EQ(table.winners, 0);
  std::printf("[ figures ] one player stopped reading: longest pass gap %.0f ms, slowest listing %.0f ms, "
              "closed %.0f ms after its stream filled (write deadline %.0f ms), at most %zu bytes queued\n",
              Ms(worstGap), Ms(worstListing), Ms(*closed - *full), Ms(t.conn.writeDeadline), offender->PeakQueuedBytes());
}

// While a flooder that does not read waits for its write deadline, the lobby and every other
// game go on: a new connection gets its listing and a place at once, and game 1 keeps its
// passes.
TEST(HostileDrops, AStalledGameHoldsUpNoOtherGameNorTheLobby) {
  server::Timing t = DropTiming();
  t.conn.writeDeadline = 5s;
  t.conn.readDeadline = 5s;
  Harness h(t);
  Bystanders others(h);  // game 1 (and an arena) in play
  ASSERT_TRUE(others.ok());
  Table table(h, "Slow");
  ASSERT_TRUE(table.ok());
  ASSERT_LT(table.PlayUntil([](const Pass& p) { return p.names.size() == 2; }), kWait);
  Child bad(h.socket(), table.id, "Bad", "flood");
  ASSERT_TRUE(h.AwaitLog("Game " + std::to_string(table.id) + ": Player Bad joined Slow"));
  // Passes written before the join may still wait in Ann's stream: read up to one with Bad.
  ASSERT_LT(table.PlayUntil([](const Pass& p) { return p.names.size() == 3; }), kWait);
  // The flood fills Bad's stream within milliseconds; from then on its queue holds what it
  // does not read.
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  auto fresh = h.Dial();
  ASSERT_TRUE(fresh);
  fresh->SendLine(R"({"cmd":16,"Data":{}})");
  ASSERT_TRUE(fresh->AwaitKind<wire::GameCommandListGames>());
  const Duration listing = Clock::now() - start;
  fresh->Join("Fay", 0);
  ASSERT_TRUE(fresh->AwaitKind<wire::GameCommandJoinGame>());
  const Duration joined = Clock::now() - start;
  ASSERT_TRUE(others.peers[2]->AwaitKind<wire::GameCommandUpdateMatrix>());
  const Duration pass = Clock::now() - start;
  std::printf("[ figures ] while a game is stalled: listing after %.0f ms, join after %.0f ms, game 1 pass after %.0f ms\n",
              Ms(listing), Ms(joined), Ms(pass));
  EXPECT_LT(joined, t.conn.writeDeadline / 2);
  EXPECT_LT(pass, t.conn.writeDeadline / 2);
  // Bad really was kept until its write deadline, and then dropped.
  const Duration resumed = table.PlayUntil([](const Pass& p) { return Exactly(p, {"Ann", "Ben"}); });
  EXPECT_GT(resumed + 300ms, t.conn.writeDeadline / 2) << "Bad went before its stream filled: nothing was tested";
  EXPECT_LT(resumed, kWait);
  std::printf("[ figures ] the flooder was dropped after %.0f ms\n", Ms(resumed + 300ms));
}

}  // namespace
}  // namespace brikal::test
