// The in-game command handler against scripted peers: garbage routing and totals, knock-outs,
// the end of a match, the speed limit, idle resets, names, chat, and the command log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "wire/codec.h"
#include "wire/command.h"
#include "wire/delta.h"
#include "server/server.h"
#include "server/server_metrics.h"
#include "mino/matrix.h"
#include "server_harness.h"

namespace brikal::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using namespace std::chrono_literals;
using wire::As;

// The record as a kind the test has already checked (or expects: a wrong kind is a failure).
template <typename T>
const T& Ref(const wire::GameCommandInterface& c) {
  // The fallback is static so that the returned reference outlives the call. On a wrong kind the
  // failure is recorded and the test goes on with a default record instead of dereferencing null.
  static const T empty;
  const T* t = wire::As<T>(c);
  EXPECT_NE(t, nullptr);
  return t ? *t : empty;
}

// A player's chat line, not a notice of the game or the lobby.
bool IsChat(const wire::GameCommandInterface& c) {
  const auto* m = wire::As<wire::GameCommandMessage>(c);
  return m && m->Player > 0;
}

struct Totals {
  int64_t sent = 0, received = 0;
};

// Reads broadcasts until one satisfies done; gives every player's garbage totals from it.
std::map<int64_t, Totals> AwaitTotals(Peer& p, const std::function<bool(const std::map<int64_t, Totals>&)>& done) {
  // Rebuilt from each broadcast, never added up over several. If the deadline passes first, this
  // holds the last broadcast seen, or nothing when none came, so callers still compare the numbers
  // they need.
  std::map<int64_t, Totals> totals;
  p.Await([&](const wire::GameCommandInterface& c) {
    const auto* u = wire::As<wire::GameCommandUpdateMatrix>(c);
    if (!u) return false;
    totals.clear();
    for (const auto& [id, m] : u->Matrixes) totals[id] = {m->GarbageSent, m->GarbageReceived};
    return done(totals);
  });
  return totals;
}

// A knock-out names the player and has an empty winner; the end of the match has player 0 and the
// winner's name. Records before the match are dropped, so successive calls must follow the order
// in which they arrive.
bool AwaitGameOver(Peer& p, int64_t player, const std::string& winner) {
  return p.Await([&](const wire::GameCommandInterface& c) {
    const auto* g = wire::As<wire::GameCommandGameOver>(c);
    return g && g->Player == player && g->Winner == winner;
  }) != nullptr;
}

std::string Garbage(int64_t lines) { return R"({"cmd":13,"Data":{"l":)" + std::to_string(lines) + "}}"; }

// Carries no player: the server takes the sender as the one who is out, so Bob's line comes back
// as a GameOver for player 2.
const std::string kGameOver = R"({"cmd":11,"Data":{}})";

// Peers joined to one game, the match started.
struct Match {
  // Only a reference: the Harness must be declared before the Match so that it outlives it.
  Harness& h;
  std::vector<std::unique_ptr<Peer>> peers;
  int64_t seed = 0;

  // Players are numbered in the order of names, from 1; the tests rely on this when they look for
  // player 1 or 2, while operator[] counts from 0.
  Match(Harness& harness, int64_t gameID, std::initializer_list<const char*> names) : h(harness) {
    for (const char* n : names) {
      peers.push_back(h.Joined(n, gameID));
      EXPECT_TRUE(peers.back());
    }
    // A separate loop, because a match starts only once two players are in: waiting for the first
    // peer's start before the second joins would run into the deadline. Each peer is left just
    // past its StartGame, with the join notices already consumed.
    for (auto& p : peers) {
      if (!p) continue;
      auto s = p->AwaitKind<wire::GameCommandStartGame>();
      EXPECT_TRUE(s);
      if (s) seed = s->Seed;
    }
  }
  Peer& operator[](std::size_t i) { return *peers[i]; }
};

TEST(ServerHandler, GarbageGoesToTheLiveOpponentWithTheLeastReceived) {
  Harness h;
  Match m(h, 1, {"Alice", "Bob", "Carol"});
  ASSERT_EQ(m.peers.size(), 3u);
  Peer& a = m[0];

  // Each batch from Alice, then the totals: what she sent, and what the opponent that took
  // the first batch and the other one received.
  struct Step {
    const char* what;
    std::vector<int64_t> lines;
    int64_t sent, first, other;
  };
  // Each batch follows a report of as many rows cleared as its lines (all that the first
  // landings of a combo send).
  const Step steps[] = {
      {"three lines go to one of the two", {3}, 3, 3, 0},
      {"then to the other, who has less, and 3 against 2; none for -4 or 0", {2, 1, -4, 0}, 6, 3, 3},
  };
  int64_t first = 0, other = 0;
  std::map<int64_t, Totals> t;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    a.SendLine(RowsOfNineLine(3));
    a.SendLine(RowsOfNineLine(0));
    for (int64_t n : step.lines) a.SendLine(Garbage(n));
    t = AwaitTotals(a, [&](auto& tt) { return tt.at(1).sent >= step.sent; });
    if (first == 0) {
      first = t.at(2).received == 3 ? 2 : 3;
      other = first == 2 ? 3 : 2;
    }
    EXPECT_EQ(t.at(1).sent, step.sent);
    EXPECT_EQ(t.at(first).received, step.first);
    EXPECT_EQ(t.at(other).received, step.other);
    EXPECT_EQ(t.at(1).received, 0);
  }

  // Once Bob is out, Carol takes everything, though her total is no smaller.
  m[1].SendLine(kGameOver);
  ASSERT_TRUE(AwaitGameOver(a, 2, ""));
  SendBackedGarbage(a, 1, 1);
  t = AwaitTotals(a, [](auto& tt) { return tt.at(1).sent == 7; });
  EXPECT_EQ(t.at(3).received, 4);
  EXPECT_EQ(t.at(2).received, 3);
  auto delivered = m[2].Await([](const wire::GameCommandInterface& c) {
    const auto* r = wire::As<wire::GameCommandReceiveGarbage>(c);
    return r && r->Lines == 1;
  });
  EXPECT_TRUE(delivered);
}

TEST(ServerHandler, AKnockOutEndsTheMatchWithWinnerSummaryAndRestart) {
  Harness h;
  Match m(h, 1, {"Alice", "Bob"});
  ASSERT_EQ(m.peers.size(), 2u);
  Peer& a = m[0];
  SendBackedGarbage(a, 2, 2);
  AwaitTotals(a, [](auto& tt) { return tt.at(1).sent == 2; });
  m[1].SendLine(kGameOver);
  EXPECT_TRUE(a.AwaitMessage("Bob was knocked out"));
  EXPECT_TRUE(AwaitGameOver(a, 2, ""));
  EXPECT_TRUE(AwaitGameOver(a, 0, "Alice"));
  std::vector<std::string> notices;
  std::string resetLine;
  while (auto line = a.NextLine()) {
    wire::Decoded d = wire::Decode(*line);
    if (d.status != wire::DecodeStatus::Record) continue;
    if (const auto* msg = wire::As<wire::GameCommandMessage>(*d.record)) notices.push_back(msg->Message);
    if (d.record->Command() == wire::CommandJoinGame) resetLine = *line;
    if (d.record->Command() == wire::CommandStartGame) {
      EXPECT_NE(Ref<wire::GameCommandStartGame>(*d.record).Seed, m.seed);
      break;
    }
  }
  const std::vector<std::string> want = {"Game over - winner: Alice", "Garbage sent/received:", "Alice - 2/0",
                                         "Bob - 0/2"};
  EXPECT_EQ(notices, want);
  EXPECT_EQ(resetLine, R"({"cmd":7,"Data":{"l":{"ID":0}}})");
}

// A knocked-out playfield is broadcast dimmed, its solid cells as their ghosts, though its
// cells' text was sent solid before and the player never sends it again.
TEST(ServerHandler, AKnockedOutPlayfieldIsBroadcastDimmed) {
  Harness h;
  Match m(h, 1, {"Alice", "Bob", "Carol"});
  ASSERT_EQ(m.peers.size(), 3u);
  std::string cells = "9,9,9,9,9,9,9,9,9,0";
  for (int i = 10; i < 240; ++i) cells += ",0";
  m[1].SendLine(R"({"cmd":12,"Data":{"m":{"0":{"M":[)" + cells + R"(],"P":null}}}})");
  auto entry = [](const wire::GameCommandInterface& c, auto&& pred) {
    const auto* u = wire::As<wire::GameCommandUpdateMatrix>(c);
    if (!u || !u->Matrixes.count(2)) return false;
    mino::Matrix& bob = *u->Matrixes.at(2);
    mino::MatrixLock l(bob);
    return bob.M.size() == 240 && pred(bob);
  };
  ASSERT_TRUE(m[0].Await([&](const wire::GameCommandInterface& c) {
    return entry(c, [](mino::Matrix& bob) {
      bob.AssertHeld();
      return bob.M[0] == mino::BlockSolidBlue;
    });
  }));
  m[1].SendLine(kGameOver);
  std::vector<mino::Block> row;
  ASSERT_TRUE(m[0].Await([&](const wire::GameCommandInterface& c) {
    return entry(c, [&](mino::Matrix& bob) {
      bob.AssertHeld();
      row.assign(bob.M.begin(), bob.M.begin() + 10);
      return bob.GameOver;
    });
  }));
  const std::vector<mino::Block> dimmed(9, mino::BlockGhostBlue);
  EXPECT_EQ(std::vector<mino::Block>(row.begin(), row.begin() + 9), dimmed);
  EXPECT_EQ(row[9], mino::BlockNone);
}

TEST(ServerHandler, BothOutBeforeThePassIsATie) {
  server::Timing t = FastTiming().server;
  t.game.fallTime = 2s;  // both reports land well before the first pass
  Harness h(t);
  Match m(h, 1, {"Alice", "Bob"});
  ASSERT_EQ(m.peers.size(), 2u);
  m[0].SendLine(kGameOver);
  m[1].SendLine(kGameOver);
  EXPECT_TRUE(AwaitGameOver(m[0], 0, "Tie!"));
  EXPECT_TRUE(m[0].AwaitMessage("Game over - winner: Tie!"));
}

TEST(ServerHandler, TheSpeedLimitAllowsFiveMoreAndOnlyAfterTheGrace) {
  struct Case {
    Duration grace;
    int64_t speed;
    bool crashes;
  };
  const Case cases[] = {{0ms, 45, false}, {0ms, 46, true}, {std::chrono::hours(1), 46, false}, {0ms, 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    server::Timing t = FastTiming().server;
    t.speedLimitGrace = c.grace;
    Harness h(t);
    Match m(h, 3, {"Alice", "Bob"});  // game 3: limit 40
    ASSERT_EQ(m.peers.size(), 2u);
    m[0].SendLine(MatrixUpdateLine(c.speed, 4));
    std::vector<std::string> seen;
    ASSERT_TRUE(m[0].Barrier(&seen));
    const auto crashed = Contains(HasSubstr("Alice went too fast and crashed"));
    if (c.crashes) {
      // The notice may trail the barrier's answer (a notice can wait a moment to go out
      // with the next line), so it is looked for past the barrier too.
      const bool before = testing::Matches(crashed)(seen);
      EXPECT_TRUE(before || m[0].Await([](const wire::GameCommandInterface& cmd) {
        const auto* msg = wire::As<wire::GameCommandMessage>(cmd);
        return msg && msg->Message.find("Alice went too fast and crashed") != std::string::npos;
      }));
      EXPECT_TRUE(AwaitGameOver(m[1], 1, ""));
    } else {
      EXPECT_THAT(seen, Not(crashed));
    }
  }
}

// The process's count of kicks for reason, as /metrics shows it.
int64_t KickCount(const std::string& reason) {
  for (const metrics::Family& f : server::counters::Families()) {
    if (f.name != "brikal_kicks_total") continue;
    for (const metrics::Sample& sample : f.samples) {
      if (sample.label == reason) return sample.value;
    }
  }
  return -1;
}

TEST(ServerHandler, OnlyASidewaysMoveResetsIdleTime) {
  server::Timing t = FastTiming().server;
  t.idleGrace = 300ms;
  t.idleLimit = 1s;
  Harness h(t);
  const int64_t idleKicks = KickCount("idle");
  Match m(h, 1, {"Alice", "Bob"});
  ASSERT_EQ(m.peers.size(), 2u);
  // Alice reports her piece in its spawn column, Bob his moved one column left.
  std::unique_ptr<wire::GameCommandInterface> kick;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!kick && std::chrono::steady_clock::now() < deadline) {
    m[0].SendLine(MatrixUpdateLine(0, 4));
    m[1].SendLine(MatrixUpdateLine(0, 3));
    kick = m[0].Await([](const wire::GameCommandInterface& c) { return c.Command() == wire::CommandDisconnect; },
                      100ms);
  }
  ASSERT_TRUE(kick);
  EXPECT_EQ(Ref<wire::GameCommandDisconnect>(*kick).Player, 1);
  EXPECT_EQ(Ref<wire::GameCommandDisconnect>(*kick).Message, "Idling is not allowed");
  // The removal's one log line names the player, how it came and why; it is counted by reason.
  EXPECT_TRUE(h.AwaitLog("Game 1: Removed Alice (player 1, socket): Idling is not allowed"));
  EXPECT_GE(KickCount("idle"), idleKicks + 1);
  std::vector<std::string> seen;
  ASSERT_TRUE(m[1].Barrier(&seen));
  for (const auto& line : seen) EXPECT_THAT(line, Not(HasSubstr(R"("cmd":1,)"))) << line;
}

TEST(ServerHandler, NicknamesAreCleanedRelayedAndANoOpRenameSendsNothing) {
  Harness h;
  auto a = h.Joined("Alice", 1);
  auto b = h.Joined("Bob", 1);
  ASSERT_TRUE(a && b);
  // The escape is decoded by the JSON reader, not by C++. The space and the accented letter are
  // dropped, which leaves Zach!.
  a->SendLine(R"({"cmd":4,"Data":{"n":"Za ch\u00e9!"}})");
  auto n = b->AwaitKind<wire::GameCommandNickname>();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Player, 1);
  EXPECT_EQ(n->Nickname, "Zach!");
  EXPECT_TRUE(h.AwaitLog("Game 1: * Alice is now known as Zach!"));

  // The chat line behind the repeated name is a marker: commands are handled in order, so a
  // relayed rename would reach Bob first and be the record that Await returns.
  a->SendLine(R"({"cmd":4,"Data":{"n":"Zach!"}})");
  a->SendLine(R"({"cmd":5,"Data":{"m":"after"}})");
  auto next = b->Await([](const wire::GameCommandInterface& c) {
    return c.Command() == wire::CommandNickname || IsChat(c);
  });
  ASSERT_TRUE(next);
  ASSERT_EQ(next->Command(), wire::CommandMessage);
  EXPECT_EQ(Ref<wire::GameCommandMessage>(*next).Message, "after");
  EXPECT_THAT(h.LogLines(), Contains(HasSubstr("is now known as")).Times(1));
}

TEST(ServerHandler, ChatIsTrimmedSpacesOnlyIsNotRelayedAndLogLinesCannotBeForged) {
  Harness h;
  auto a = h.Joined("Alice", 1);
  auto b = h.Joined("Bob", 1);
  ASSERT_TRUE(a && b);
  a->SendLine(R"({"cmd":5,"Data":{"m":"  \n  "}})");
  a->SendLine(R"({"cmd":5,"Data":{"m":"  hi\nthere\nGame 1: forged  "}})");
  auto msg = b->Await([](const wire::GameCommandInterface& c) {
    const auto* m = wire::As<wire::GameCommandMessage>(c);
    return m && m->Player == 1;
  });
  ASSERT_TRUE(msg);
  EXPECT_EQ(Ref<wire::GameCommandMessage>(*msg).Message, "hithereGame 1: forged");
  EXPECT_TRUE(h.AwaitLog(R"(Game 1: <Alice>   \n  )"));
  EXPECT_TRUE(h.AwaitLog(R"(Game 1: <Alice>   hi\nthere\nGame 1: forged  )"));
  EXPECT_THAT(h.LogLines(), Each(AllOf(Not(HasSubstr("\n")), Not(StartsWith("Game 1: forged")))));
  // A chat line is logged once: the command log does not repeat it.
  EXPECT_THAT(h.LogLines(), Not(Contains(HasSubstr("-> Message"))));
}

TEST(ServerHandler, PingPongAndPlayfieldsAreLoggedOnlyWhenVerbose) {
  for (int level : {0, 2}) {
    SCOPED_TRACE(level);
    Harness h(FastTiming().server, level);
    auto a = h.Joined("Alice", 1);
    ASSERT_TRUE(a);
    a->SendLine(MatrixUpdateLine(0, 4));
    a->SendLine(R"({"cmd":5,"Data":{"m":"x"}})");
    ASSERT_TRUE(h.AwaitLog("Game 1: <Alice> x"));  // handled in order: the playfield was before
    EXPECT_EQ(h.HasLogContaining("Game 1: 1 -> UpdateMatrix {\"sp\":1,\"m\":{"), level == 2);
  }
}

TEST(ServerHandler, CommandsFromAPlayerNoLongerInTheGameHaveNoEffect) {
  Harness h;
  auto a = h.Joined("Alice", 1);
  auto b = h.Joined("Bob", 1);
  ASSERT_TRUE(a && b);
  a->SendLine(R"({"cmd":1,"Data":{}})");
  EXPECT_TRUE(b->AwaitMessage("Alice has left the game"));
  a->SendLine(R"({"cmd":5,"Data":{"m":"ghost"}})");
  a->SendLine(R"({"cmd":4,"Data":{"n":"Ghost"}})");
  a->SendLine(R"({"cmd":4,"Data":{"n":"Last"}})");
  // The connection handles lines in order: once the barrier is answered, the three are done.
  ASSERT_TRUE(a->Barrier());
  b->SendLine(R"({"cmd":5,"Data":{"m":"still here"}})");
  auto next = b->Await([](const wire::GameCommandInterface& c) {
    return IsChat(c) || c.Command() == wire::CommandNickname;
  });
  ASSERT_TRUE(next);
  ASSERT_EQ(next->Command(), wire::CommandMessage);
  EXPECT_EQ(Ref<wire::GameCommandMessage>(*next).Message, "still here");
}

}  // namespace
}  // namespace brikal::test

namespace brikal::test {
namespace {

// A reader of the delta form beside one of today's: the acknowledgement says the server speaks
// it, the first pass gives it every playfield whole, later passes only what changed (nothing
// when nothing did), and an ask brings every playfield whole again; today's reader gets every
// playfield whole in every pass throughout.
TEST(ServerHandler, ADeltaReaderGetsPlayfieldsWholeThenTheirChanges) {
  Harness h;
  auto a = h.Joined("Alice", 1);
  ASSERT_TRUE(a);
  auto b = h.Dial();
  ASSERT_TRUE(b);
  b->SendLine(R"({"cmd":7,"Data":{"v":2,"n":"Bob","g":1,"l":{"ID":0}}})");
  auto ack = b->AwaitKind<wire::GameCommandJoinGame>([](const wire::GameCommandJoinGame& j) { return j.PlayerID > 0; });
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->Version, wire::kDeltaVersion);
  ASSERT_TRUE(a->AwaitKind<wire::GameCommandStartGame>());
  ASSERT_TRUE(b->AwaitKind<wire::GameCommandStartGame>());
  using Update = wire::GameCommandUpdateMatrix;
  auto first = b->AwaitKind<Update>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Matrixes.size(), 2u);
  EXPECT_TRUE(first->Deltas.empty());

  // Alice's piece moves: Bob gets that alone.
  a->SendLine(MatrixUpdateLine(0, 3));
  auto moved = b->AwaitKind<Update>([](const Update& u) { return u.Deltas.count(1) != 0; });
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->Matrixes.empty());
  // Bob's copy of Alice's playfield, with that change taken, is the server's.
  auto copy = mino::NewMatrix(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  copy->Replace(*first->Matrixes.at(1));
  ASSERT_TRUE(wire::ApplyPlayfieldDelta(*copy, *moved->Deltas.at(1)));
  {
    mino::MatrixLock l(*copy);
    ASSERT_TRUE(copy->P);
    EXPECT_EQ(copy->P->Position, (mino::Point{3, 20}));
    EXPECT_EQ(copy->P->Cells, (mino::Mino{{1, 0}, {2, 0}, {1, 1}, {0, 0}}));
  }
  a->SendLine(MatrixUpdateLine(0, 5));
  moved = b->AwaitKind<Update>([](const Update& u) { return u.Deltas.count(1) != 0; });
  ASSERT_TRUE(moved);
  EXPECT_EQ(wire::Encode(*moved), R"({"cmd":12,"Data":{"d":{"1":{"pp":{"X":5,"Y":20}}}}})" "\n");

  // Nothing changes for a few passes: nothing comes, while Alice gets both playfields each pass.
  std::this_thread::sleep_for(4 * FastTiming().server.game.fallTime);
  std::vector<std::string> seen;
  ASSERT_TRUE(b->Barrier(&seen));
  std::this_thread::sleep_for(4 * FastTiming().server.game.fallTime);
  seen.clear();
  ASSERT_TRUE(b->Barrier(&seen));
  for (const auto& l : seen) EXPECT_EQ(l.rfind(R"({"cmd":12,)", 0), std::string::npos) << l;
  auto whole = a->AwaitKind<Update>();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Matrixes.size(), 2u);

  // Bob asks: the next pass gives him both whole.
  b->SendLine(R"({"cmd":12,"Data":{"f":true}})");
  auto again = b->AwaitKind<Update>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Matrixes.size(), 2u);
  EXPECT_TRUE(again->Deltas.empty());
}

}  // namespace
}  // namespace brikal::test
