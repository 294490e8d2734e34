// The server side of a game over real local sockets: roster and IDs, one seed for all, the
// distribution pass, the idle kick, the end of a match and its restart, garbage delivery,
// dropping closed players, and games coming and going without leaving threads behind. The
// games' time is a fake clock the tests move; the last test runs them on a real scheduler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <tuple>
#include <thread>

#include "net/event_loop.h"
#include "game/client_game.h"
#include "game/game.h"
#include "server/room.h"
#include "wire/codec.h"
#include "base/eventually.h"
#include "base/fake_timers.h"
#include "shared_test_util.h"
#include "peer.h"
#include "test_executors.h"

namespace brikal::game {
namespace {

using ::testing::Contains;
using ::testing::Key;

using brikal::test::Peer;
using brikal::test::ThreadCount;
using namespace std::chrono_literals;

// A room's passes, idle spells and restarts short enough to watch several; peers that stay
// silent for a test's length.
server::Timing Short() {
  server::Timing t = test::FastTiming().server;
  t.conn.readDeadline = 1h;
  t.conn.writeDeadline = 5s;
  t.game.fallTime = 20ms;
  t.garbageDelivery = 10ms;
  t.idleGrace = 60ms;
  t.idleLimit = 200ms;
  t.kickClose = 30ms;
  t.practiceRestart = 150ms;
  t.restartPoll = 200ms;
  t.dropClosed = 30ms;
  return t;
}

class ServerGame : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = std::make_shared<game::LogQueue>(100000);
    g = server::NewRoom(logger, time, t).value();
  }
  void TearDown() override {
    for (auto& p : peers) p->CloseBoth();
    g.reset();
  }

  // A player's seat with a scripted peer, added to the game.
  std::pair<server::SeatPtr, Peer*> Join(const std::string& name) {
    peers.push_back(Peer::Pair(loops, t.conn));
    auto p = server::NewSeat(name, peers.back()->Conn(), time.Now());
    g->AddPlayer(p);
    return {p, peers.back().get()};
  }

  template <typename F>
  void Locked(F f) {
    game::Game::Locked l(*g->game);
    f();
  }

  // Runs n distribution passes (and whatever else falls due meanwhile).
  void Passes(int n = 1) { time.Advance(n * t.game.fallTime); }

  // What the game writes reaches the peers while Advance runs, so a short look finds it.
  static constexpr auto kNothing = 100ms;

  net::EventLoops loops;  // first: they outlive the games and the connections
  FakeTime time;
  server::Timing t = Short();
  game::LogQueuePtr logger;
  server::RoomPtr g;
  std::vector<std::unique_ptr<Peer>> peers;
};

// The record as a T, or null; it owns what it points to.
template <typename T>
std::shared_ptr<const T> Is(wire::CommandPtr c) {
  const T* t = c ? wire::As<T>(*c) : nullptr;
  return t ? std::shared_ptr<const T>(std::move(c), t) : nullptr;
}

bool IsNotice(const wire::CommandPtr& c, const std::string& text) {
  auto m = Is<wire::GameCommandMessage>(c);
  return m && m->Player == -1 && m->Message == text;
}

TEST(Seat, NewSeatWithoutConnection) {
  const auto now = std::chrono::steady_clock::now();
  auto s = server::NewSeat(" bad name ", nullptr, now);
  EXPECT_EQ(s->player->Name, "badname");
  EXPECT_EQ(s->Conn, nullptr);
  EXPECT_EQ(s->player->ID, 0);
  EXPECT_EQ(s->Moved, now);
  s->Write(std::make_shared<wire::GameCommandPing>());  // no connection: nothing happens
}

TEST_F(ServerGame, RosterAndIDs) {
  Locked([&] { g->Eternal = true; });
  auto [alice, a] = Join("alice");
  EXPECT_EQ(alice->player->ID, 1);
  EXPECT_EQ(alice->Conn->Player(), 1);
  {
    auto ack = Is<wire::GameCommandJoinGame>(a->Next());
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->PlayerID, 1);
    EXPECT_TRUE(ack->Name.empty());
    EXPECT_EQ(ack->GameID, 0);
    auto roster = Is<wire::GameCommandUpdateGame>(a->Next());
    ASSERT_NE(roster, nullptr);
    EXPECT_EQ(roster->Players, (std::map<int64_t, std::string>{{1, "alice"}}));
  }
  auto [bob, b] = Join("bob");
  EXPECT_EQ(bob->player->ID, 2);
  ASSERT_NE(Is<wire::GameCommandJoinGame>(b->Next()), nullptr);
  ASSERT_NE(Is<wire::GameCommandUpdateGame>(b->Next()), nullptr);
  EXPECT_TRUE(IsNotice(b->Next(), "bob has joined the game"));
  // The first player saw no notice of its own arrival: the roster and bob's notice come next.
  auto roster = Is<wire::GameCommandUpdateGame>(a->Next());
  ASSERT_NE(roster, nullptr);
  EXPECT_EQ(roster->Players, (std::map<int64_t, std::string>{{1, "alice"}, {2, "bob"}}));
  EXPECT_TRUE(IsNotice(a->Next(), "bob has joined the game"));

  g->RemovePlayer(-1);
  g->RemovePlayer(77);
  g->RemovePlayer(1);
  roster = Is<wire::GameCommandUpdateGame>(b->Next());
  ASSERT_NE(roster, nullptr);
  EXPECT_EQ(roster->Players, (std::map<int64_t, std::string>{{2, "bob"}}));
  EXPECT_TRUE(IsNotice(b->Next(), "alice has left the game"));
  g->RemovePlayer(2);
  EXPECT_FALSE(g->game->Terminated);  // eternal
  auto [carol, c] = Join("carol");
  EXPECT_EQ(carol->player->ID, 3);  // IDs are never reused within a game

  // An ordinary game stops with its last player.
  auto other = server::NewRoom(nullptr, time, t).value();
  auto p = Peer::Pair(loops, t.conn);
  other->AddPlayer(server::NewSeat("solo", p->Conn(), time.Now()));
  other->RemovePlayer(1);
  EXPECT_TRUE(other->game->Terminated);
  p->CloseBoth();
}

TEST_F(ServerGame, OneSeedForAllAndLateJoiners) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  EXPECT_EQ(g->Start(1234), 1234);
  for (Peer* p : {a, b}) {
    auto s = p->AwaitKind<wire::GameCommandStartGame>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Seed, 1234);
    EXPECT_FALSE(s->Started);
  }
  EXPECT_TRUE(alice->player->Matrix->P->Cells.Equal(bob->player->Matrix->P->Cells));
  EXPECT_TRUE(alice->player->Matrix->P->Cells.Equal(mino::NewBag(1234, g->game->Minos, game::kPlayfieldWidth)->Take()));
  // The server deals the first piece only: it keeps no bag once that is done, and no preview.
  for (const server::SeatPtr& p : {alice, bob}) {
    EXPECT_EQ(p->player->Matrix->Bag, nullptr);
    EXPECT_EQ(p->player->Preview, nullptr);
  }
  EXPECT_EQ(g->Start(99), 1234);  // already started

  auto [carol, c] = Join("carol");
  ASSERT_NE(Is<wire::GameCommandJoinGame>(c->Next()), nullptr);
  ASSERT_NE(Is<wire::GameCommandUpdateGame>(c->Next()), nullptr);
  auto s = Is<wire::GameCommandStartGame>(c->NextNotBroadcast());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Seed, 1234);
  EXPECT_TRUE(s->Started);
  EXPECT_TRUE(carol->player->Matrix->GameOver);  // watches until the next match
  EXPECT_TRUE(a->AwaitNotice("carol has joined the game"));
}

TEST_F(ServerGame, DistributionSendsEveryPlayfieldToEveryPlayer) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  g->Start(5);
  Locked([&] {
    alice->totalGarbageSent = 2;
    bob->totalGarbageReceived = 2;
  });
  Passes(3);
  for (Peer* p : {a, b}) {
    auto u = p->AwaitKind<wire::GameCommandUpdateMatrix>([](const wire::GameCommandUpdateMatrix& m) {
      return m.Matrixes.size() == 2 && m.Matrixes.at(1)->GarbageSent == 2;
    });
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Matrixes.at(1)->PlayerName, "alice");
    EXPECT_EQ(u->Matrixes.at(2)->PlayerName, "bob");
    EXPECT_EQ(u->Matrixes.at(2)->GarbageReceived, 2);
    ASSERT_NE(u->Matrixes.at(2)->P, nullptr);  // the live playfield, piece included
    // And again on the following passes.
    ASSERT_NE(p->AwaitKind<wire::GameCommandUpdateMatrix>(), nullptr);
    ASSERT_NE(p->AwaitKind<wire::GameCommandUpdateMatrix>(), nullptr);
  }
}

// A pass encodes a playfield again only when it changed: every kind of change shows in the
// following passes.
TEST_F(ServerGame, DistributionShowsEveryChange) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  auto [carol, c] = Join("carol");
  Locked([&] { g->Eternal = true; });
  g->Start(5);
  Passes();
  ASSERT_NE(a->AwaitKind<wire::GameCommandUpdateMatrix>(), nullptr);
  using Pred = std::function<bool(const wire::GameCommandUpdateMatrix&)>;
  auto at = [](const wire::GameCommandUpdateMatrix& u, int64_t id) -> const mino::Matrix* {
    const auto it = u.Matrixes.find(id);
    if (it == u.Matrixes.end()) return nullptr;
    return it->second.get();
  };
  const std::vector<std::tuple<const char*, std::function<void()>, Pred>> steps = {
      {"copy from the client",
       [&] {
         ASSERT_NE(alice->player->Matrix, nullptr);
         mino::Matrix copy;
         copy.M.assign(alice->player->Matrix->M.size(), mino::BlockNone);
         copy.M[0] = mino::BlockGarbage;
         alice->player->Matrix->Replace(copy);
       },
       [&](const auto& u) {
         const mino::Matrix* m = at(u, 1);
         return m != nullptr && !m->M.empty() && m->M[0] == mino::BlockGarbage;
       }},
      {"new name", [&] { bob->player->Name = "robert"; },
       [&](const auto& u) {
         const mino::Matrix* m = at(u, 2);
         return m != nullptr && m->PlayerName == "robert";
       }},
      {"garbage total", [&] { carol->totalGarbageReceived = 3; },
       [&](const auto& u) {
         const mino::Matrix* m = at(u, 3);
         return m != nullptr && m->GarbageReceived == 3;
       }},
      {"knocked out",
       [&] {
         ASSERT_NE(bob->player->Matrix, nullptr);
         bob->player->Matrix->SetGameOver();
       },
       [&](const auto& u) {
         const mino::Matrix* m = at(u, 2);
         return m != nullptr && m->GameOver;
       }},
      {"left", [&] { g->RemovePlayerL(3); }, [&](const auto& u) { return u.Matrixes.size() == 2 && !at(u, 3); }},
  };
  for (const auto& [what, change, seen] : steps) {
    SCOPED_TRACE(what);
    Locked(change);
    Passes();
    EXPECT_NE(a->AwaitKind<wire::GameCommandUpdateMatrix>(seen), nullptr);
  }
}

// More playfields than one line holds go out over several lines, each within the limit
// readers accept, in the form Encode gives and holding consecutive players by ID (readers
// tell a pass's next line by it); a playfield's text, kept where it stood in the last pass's
// lines, comes again under its own key whatever line it moves to.
TEST_F(ServerGame, ALargePassSplitsOverLinesAndKeepsEveryTextUnderItsKey) {
  t.game.fallTime = 100ms;  // the other peers do not read: keep their queues far below the bound
  t.idleGrace = 1h;
  g = server::NewRoom(logger, time, t).value();
  constexpr std::size_t kPlayers = 130;  // some 600 bytes a playfield: three lines
  std::vector<server::SeatPtr> players;
  for (std::size_t i = 0; i < kPlayers; ++i) players.push_back(Join("p" + std::to_string(i)).first);
  Peer* reader = peers.front().get();
  g->Start(5);
  std::vector<int64_t> sorted;
  for (const auto& p : players) sorted.push_back(p->player->ID);
  std::sort(sorted.begin(), sorted.end());

  struct Seen {
    std::string name;
    mino::Block first = mino::BlockNone;
  };
  std::map<int64_t, Seen> latest;
  std::size_t mostInALine = 0;
  // Runs a pass, then reads raw lines until done holds for what they showed last, checking
  // every line.
  auto readUntil = [&](const std::function<bool()>& done) {
    Passes();
    while (!done()) {
      const auto line = reader->NextLine();
      if (!line) return false;
      if (line->find("\"cmd\":12,") == std::string::npos) continue;
      EXPECT_LE(line->size() + 1, wire::kMaxLineLength);
      const wire::Decoded d = wire::Decode(*line);
      if (d.status != wire::DecodeStatus::Record) return false;
      EXPECT_EQ(wire::Encode(*d.record), *line + "\n");
      const auto* u = wire::As<wire::GameCommandUpdateMatrix>(*d.record);
      if (!u) return false;
      mostInALine = std::max(mostInALine, u->Matrixes.size());
      if (!u->Matrixes.empty()) {
        const auto lo = std::lower_bound(sorted.begin(), sorted.end(), u->Matrixes.begin()->first);
        const auto hi = std::upper_bound(sorted.begin(), sorted.end(), u->Matrixes.rbegin()->first);
        EXPECT_EQ(static_cast<std::size_t>(hi - lo), u->Matrixes.size()) << "consecutive players by ID";
      }
      for (const auto& [id, m] : u->Matrixes) {
        mino::MatrixLock l(*m);
        latest[id] = {m->PlayerName, m->M.empty() ? mino::BlockNone : m->M[0]};
      }
    }
    return true;
  };
  auto namesAsGiven = [&] {
    if (latest.size() != kPlayers) return false;
    for (const auto& p : players) {
      if (latest[p->player->ID].name != p->player->Name) return false;
    }
    return true;
  };
  ASSERT_TRUE(readUntil(namesAsGiven));
  EXPECT_LT(mostInALine, kPlayers) << "one pass took more than one line";

  // The last key's playfield moves to another line than the first's; change both.
  std::vector<int64_t> ids;
  std::map<int64_t, server::SeatPtr> byID;
  for (const auto& p : players) ids.push_back(p->player->ID), byID[p->player->ID] = p;
  wire::UpdateMatrixLine::Order(ids);
  const server::SeatPtr front = byID.at(ids.front());
  const server::SeatPtr back = byID.at(ids.back());
  Locked([&] {
    front->player->Name = "renamed";
    mino::Matrix copy;
    copy.M.assign(back->player->Matrix->M.size(), mino::BlockNone);
    copy.M[0] = mino::BlockGarbage;
    back->player->Matrix->Replace(copy);
  });
  latest.clear();
  ASSERT_TRUE(readUntil([&] { return latest.size() == kPlayers && latest[back->player->ID].first == mino::BlockGarbage; }));
  latest.clear();
  ASSERT_TRUE(readUntil(namesAsGiven));
  EXPECT_EQ(latest[front->player->ID].name, "renamed");
  EXPECT_EQ(latest[back->player->ID].first, mino::BlockGarbage);
  for (const auto& p : players) {
    if (p != back) {
      EXPECT_EQ(latest[p->player->ID].first, mino::BlockNone) << p->player->ID;
    }
  }
}

TEST_F(ServerGame, IdlePlayerIsKickedAndTheMoverStays) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  const auto started = time.Now();
  g->Start(5);
  // One pass at a time, bob moving in between as the command handler sees a piece moved
  // sideways, until alice is gone.
  for (int pass = 0; pass < 100 && g->game->FindPlayer(1); ++pass) {
    Locked([&] {
      bob->Moved = time.Now();
      bob->Idle = Duration{};
    });
    Passes();
  }
  const auto elapsed = time.Now() - started;
  auto d = a->AwaitKind<wire::GameCommandDisconnect>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Player, 1);
  EXPECT_EQ(d->Message, "Idling is not allowed");
  // Idle time gathers one pass at a time, only after the grace period.
  EXPECT_GE(elapsed, t.idleGrace + t.idleLimit - t.game.fallTime);
  EXPECT_GE(alice->Idle, t.idleLimit);
  EXPECT_LT(alice->Idle, t.idleLimit + t.game.fallTime);
  time.Advance(t.kickClose);
  EXPECT_TRUE(a->AwaitClosed());  // closed a moment after the notice
  EXPECT_TRUE(b->AwaitNotice("alice has left the game"));
  EXPECT_EQ(bob->Idle, Duration{});
  EXPECT_EQ(g->game->FindPlayer(1), nullptr);
}

TEST_F(ServerGame, PracticeGameNeverKicks) {
  Locked([&] { g->Local = true; });
  auto [alice, a] = Join("alice");
  g->Start(5);
  time.Advance(3 * (t.idleGrace + t.idleLimit));
  Locked([&] { EXPECT_EQ(alice->Idle, Duration{}); });
  EXPECT_NE(g->game->FindPlayer(1), nullptr);
}

TEST_F(ServerGame, WinnerSummaryAndRestartAtThePoll) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  g->Start(5);
  ASSERT_NE(a->AwaitKind<wire::GameCommandStartGame>(), nullptr);
  Locked([&] {
    alice->totalGarbageSent = 2;
    bob->totalGarbageReceived = 2;
    alice->player->Matrix->SetGameOver();  // what the handler does on the player's GameOver
  });
  Passes();
  const auto endedAt = time.Now();
  auto over = a->AwaitKind<wire::GameCommandGameOver>([](const wire::GameCommandGameOver& o) { return !o.Winner.empty(); });
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->Winner, "bob");
  for (const char* text : {"Game over - winner: bob", "Garbage sent/received:", "alice - 2/0", "bob - 0/2"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(IsNotice(a->NextNotBroadcast(), text));
  }
  // Two players: no waiting notice; the reset notice and the new start come at the poll.
  time.Advance(t.restartPoll - 1ms);
  EXPECT_EQ(a->NextNotBroadcast(kNothing), nullptr);
  time.Advance(1ms);
  auto reset = Is<wire::GameCommandJoinGame>(a->NextNotBroadcast());
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->PlayerID, 0);
  EXPECT_GE(time.Now() - endedAt, t.restartPoll * 3 / 4);
  auto start = Is<wire::GameCommandStartGame>(a->NextNotBroadcast());
  ASSERT_NE(start, nullptr);
  EXPECT_NE(start->Seed, 5);
  Locked([&] {
    EXPECT_FALSE(alice->player->Matrix->GameOver);
    EXPECT_EQ(alice->totalGarbageSent, 0);
    EXPECT_EQ(bob->totalGarbageReceived, 0);
  });
}

TEST_F(ServerGame, BothOutInOnePassIsATie) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  g->Start(5);
  Locked([&] {
    alice->player->Matrix->SetGameOver();
    bob->player->Matrix->SetGameOver();
  });
  Passes();
  auto over = b->AwaitKind<wire::GameCommandGameOver>([](const wire::GameCommandGameOver& o) { return !o.Winner.empty(); });
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->Winner, "Tie!");
  EXPECT_TRUE(IsNotice(b->NextNotBroadcast(), "Game over - winner: Tie!"));
}

TEST_F(ServerGame, LeftAloneWinsAndWaitsForASecondPlayer) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  g->Start(5);
  ASSERT_NE(b->AwaitKind<wire::GameCommandStartGame>(), nullptr);
  g->RemovePlayer(1);
  Passes();
  auto over = b->AwaitKind<wire::GameCommandGameOver>([](const wire::GameCommandGameOver& o) { return !o.Winner.empty(); });
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->Winner, "bob");
  for (const char* text : {"Game over - winner: bob", "Garbage sent/received:", "bob - 0/0",
                           "Game will start when there are at least two players"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(IsNotice(b->NextNotBroadcast(), text));
  }
  // Several polls pass without a second player: nothing restarts.
  time.Advance(3 * t.restartPoll);
  EXPECT_EQ(b->NextNotBroadcast(kNothing), nullptr);
  auto [carol, c] = Join("carol");
  ASSERT_NE(Is<wire::GameCommandUpdateGame>(b->NextNotBroadcast()), nullptr);
  EXPECT_TRUE(IsNotice(b->NextNotBroadcast(), "carol has joined the game"));
  time.Advance(t.restartPoll);
  ASSERT_NE(Is<wire::GameCommandJoinGame>(b->NextNotBroadcast()), nullptr);
  auto start = Is<wire::GameCommandStartGame>(b->NextNotBroadcast());
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->Started);
  EXPECT_FALSE(carol->player->Matrix->GameOver);
}

TEST_F(ServerGame, PracticeRestartsAfterTheDelay) {
  Locked([&] { g->Local = true; });
  auto [alice, a] = Join("alice");
  g->Start(5);
  ASSERT_NE(a->AwaitKind<wire::GameCommandStartGame>(), nullptr);
  Locked([&] { alice->player->Matrix->SetGameOver(); });
  Passes();
  EXPECT_TRUE(IsNotice(a->NextNotBroadcast(), "Game over"));
  const auto endedAt = time.Now();
  time.Advance(t.practiceRestart - 1ms);
  EXPECT_EQ(a->NextNotBroadcast(kNothing), nullptr);
  time.Advance(1ms);
  ASSERT_NE(Is<wire::GameCommandJoinGame>(a->NextNotBroadcast()), nullptr);
  EXPECT_GE(time.Now() - endedAt, t.practiceRestart * 3 / 4);
  auto start = Is<wire::GameCommandStartGame>(a->NextNotBroadcast());
  ASSERT_NE(start, nullptr);
  EXPECT_NE(start->Seed, 5);
  EXPECT_EQ(g->game->Seed, start->Seed);
}

TEST_F(ServerGame, GarbageDelivery) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  g->Start(5);
  // The pass runs only when the router says garbage is pending, and again for each later
  // routing once it has delivered.
  for (int64_t lines : {3, 2}) {
    SCOPED_TRACE(lines);
    Locked([&] {
      bob->pendingGarbage = lines;
      g->GarbageRoutedL();
    });
    time.Advance(t.garbageDelivery);
    auto rg = b->AwaitKind<wire::GameCommandReceiveGarbage>();
    ASSERT_NE(rg, nullptr);
    EXPECT_EQ(rg->Lines, lines);
    Locked([&] { EXPECT_EQ(bob->pendingGarbage, 0); });
  }
  Locked([&] {
    bob->pendingGarbage = -2;  // a negative count sends nothing
    g->GarbageRoutedL();
  });
  time.Advance(10 * t.garbageDelivery);
  EXPECT_EQ(b->AwaitKind<wire::GameCommandReceiveGarbage>(kNothing), nullptr);
}

TEST_F(ServerGame, ClosedPlayersAreDropped) {
  auto [alice, a] = Join("alice");
  auto [bob, b] = Join("bob");
  a->Close();  // alice's side goes away; the game's connection ends reading and closes
  ASSERT_TRUE(Eventually([&] { return alice->Conn->Terminated(); }));
  time.Advance(t.dropClosed);
  auto roster = b->AwaitKind<wire::GameCommandUpdateGame>([](const wire::GameCommandUpdateGame& u) { return u.Players.size() == 1; });
  ASSERT_NE(roster, nullptr);
  EXPECT_THAT(roster->Players, Contains(Key(2)));
  EXPECT_TRUE(IsNotice(b->NextNotBroadcast(), "alice has left the game"));
}

// Games come and go; their tasks end with them, terminated games included while the lobby
// still holds them.
TEST(GameLifetime, ThreadsComeAndGo) {
  const server::Timing t = Short();
  test::TestExecutors exec;  // the loops and the scheduler serve every game until the end
  const int64_t baseline = ThreadCount();
  std::vector<server::RoomPtr> ended;  // terminated, not yet removed
  std::vector<std::weak_ptr<game::ClientGame>> gone;
  std::vector<std::weak_ptr<game::Game>> records;  // of both ends: nothing keeps one alive
  std::vector<std::weak_ptr<mino::Matrix>> playfields;  // the clients': nor their timers
  for (int round = 0; round < 60; ++round) {
    auto g = server::NewRoom(nullptr, *exec.scheduler, t).value();
    auto a = Peer::Pair(exec.loops, t.conn), b = Peer::Pair(exec.loops, t.conn);
    g->AddPlayer(server::NewSeat("a", a->Conn(), exec.scheduler->Now()));
    g->AddPlayer(server::NewSeat("b", b->Conn(), exec.scheduler->Now()));
    g->Start(0);
    {
      game::Game::Locked l(*g->game);
      g->game->FindPlayer(1)->Matrix->SetGameOver();  // a match ends, a restart gets scheduled
    }
    ASSERT_TRUE(Eventually([&] { game::Game::Locked l(*g->game); return g->game->gameOver; }));
    g->RemovePlayer(1);
    g->RemovePlayer(2);
    ASSERT_TRUE(g->game->Terminated);
    ended.push_back(g);
    records.push_back(g->game);

    auto client = game::NewClientGame([](wire::CommandPtr) {}, nullptr, nullptr, *exec.scheduler, t.game).value();
    {
      game::Game::Locked l(*client->game);
      client->LocalPlayer = 1;
    }
    wire::GameCommandUpdateGame roster;
    roster.Players = {{1, "me"}};
    client->processUpdateGame(roster);
    client->Start(7);
    gone.push_back(client);
    records.push_back(client->game);
    playfields.push_back(client->game->FindPlayer(1)->Matrix);
    client.reset();
    a->CloseBoth();
    b->CloseBoth();
  }
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= baseline + 2; })) << ThreadCount() << " vs " << baseline;
  for (auto& w : gone) EXPECT_TRUE(w.expired());
  std::vector<std::weak_ptr<server::Room>> endedWeak(ended.begin(), ended.end());
  ended.clear();
  for (auto& w : endedWeak) EXPECT_TRUE(w.expired());  // no ownership cycles
  for (auto& w : records) EXPECT_TRUE(w.expired());
  for (auto& w : playfields) EXPECT_TRUE(w.expired());
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= baseline + 2; }));
}

}  // namespace
}  // namespace brikal::game
