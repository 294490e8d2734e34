// Tests of the client side of a game: starting with a seed, player actions, gravity, the
// own-playfield sender, events, and every command the client processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

#include "base/eventually.h"
#include "base/fake_timers.h"
#include "game/client_game.h"
#include "game/game.h"
#include "mino/bag.h"

namespace brikal::game {
namespace {

using namespace std::chrono_literals;

// Drives a ClientGame for local player 1 and opponent 2 on fake time. Input goes in as player
// actions, as server commands that Feed runs through the command task on the test's own thread, or
// as events and elapsed time; results are read from the playfields, the captured sent commands,
// the log queue and the redraw signal. Logged and Draws empty what they read, while Sent keeps its
// list until ClearOut, so a test must clear earlier output before it expects an exact result. Two
// tests build their own game instead.
class ClientGame : public ::testing::Test {
 protected:
  // Ten seconds between falls keeps gravity and the sender quiet in tests that never advance the
  // time; a test that needs them calls Make again with a shorter fall time.
  void SetUp() override { Make(Timing{.fallTime = 10s}); }

  // Builds the game in the order a join does: the local player's ID is set first, then the roster
  // with that ID comes in, then the match starts. A second call replaces the game, log queue and
  // draw signal but leaves the list of sent commands as it is.
  void Make(Timing t) {
    timing = t;
    logger = std::make_shared<LogQueue>(1000);
    draw = std::make_shared<event::ChangeSignal>();
    auto made = NewClientGame([this](wire::CommandPtr c) {
      std::lock_guard l(sentMu);
      sent.push_back(std::move(c));
    }, logger, draw, time, timing);
    ASSERT_TRUE(made.ok());
    g = made.value();
    {
      Game::Locked l(*g->game);
      g->LocalPlayer = 1;
    }
    wire::GameCommandUpdateGame roster;
    roster.Players = {{1, "me"}, {2, "you"}};
    g->processUpdateGame(roster);
    g->Start(42);
  }

  PlayerPtr P(int64_t id) { return g->game->FindPlayer(id); }
  std::shared_ptr<mino::Matrix> Local() { return P(1)->Matrix; }

  // Runs the command task over these commands.
  void Feed(std::vector<wire::CommandPtr> cmds) {
    // One slot more than there are commands, so every Send fits before anything reads, even for an
    // empty list. Closing the channel then lets HandleReadCommands return once the queue is empty,
    // and its effects can be checked straight after Feed.
    Chan<wire::CommandPtr> in(cmds.size() + 1);
    for (auto& c : cmds) in.Send(std::move(c));
    in.Close();
    g->HandleReadCommands(in);
  }
  template <typename T>
  void Feed1(const T& c) {
    Feed({std::make_shared<T>(c)});
  }

  std::vector<std::string> Logged() {
    std::vector<std::string> out;
    while (auto l = logger->TryRecv()) out.push_back(*l);
    return out;
  }
  void ClearOut() {
    Logged();
    draw->Take();
    std::lock_guard l(sentMu);
    sent.clear();
  }
  // The changes announced since the last call, in enumeration order (announcements merge).
  std::vector<event::Change> Draws() {
    const auto wanted = draw->Take();
    std::vector<event::Change> out;
    for (int d = 0; d < event::kChangeKinds; ++d) {
      const auto change = static_cast<event::Change>(d);
      if (wanted.Has(change)) out.push_back(change);
    }
    return out;
  }
  template <typename T>
  std::vector<std::shared_ptr<const T>> Sent() {
    std::lock_guard l(sentMu);
    std::vector<std::shared_ptr<const T>> out;
    for (const auto& c : sent) {
      if (wire::As<T>(*c)) out.push_back(std::static_pointer_cast<const T>(c));
    }
    return out;
  }

  FakeTime time;  // first: it outlives the game
  Timing timing;
  LogQueuePtr logger;
  event::ChangeSignalPtr draw;
  std::mutex sentMu;
  std::vector<wire::CommandPtr> sent;
  // Declared last and so destroyed first: the send function uses sent and sentMu through this, so
  // both must still exist while the game goes away.
  ClientGamePtr g;
};

TEST_F(ClientGame, StartDealsTheSeedsSequenceToEveryPlayer) {
  EXPECT_EQ(g->game->Seed, 42);
  EXPECT_TRUE(g->game->Started);
  auto bag = mino::NewBag(42, g->game->Minos, kPlayfieldWidth);
  std::vector<mino::Mino> want;
  // Eight pieces from an identical bag: want[0] is the piece already in play and want[1] to
  // want[7] are what the player's bag must give next. Player 2 starts at want[1] as well, after
  // player 1's seven takes, so the two bags are separate.
  for (int i = 0; i < 8; ++i) want.push_back(bag->Take());
  for (int64_t id : {1, 2}) {
    SCOPED_TRACE(id);
    auto m = P(id)->Matrix;
    ASSERT_NE(m->P, nullptr);
    EXPECT_TRUE(m->P->Cells.Equal(want[0]));
    ASSERT_NE(m->Bag, nullptr);
    EXPECT_EQ(m->Bag, P(id)->Preview->Bag);  // playfield and preview share one bag
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(m->Bag->Take().Equal(want[i]));
  }
  // Already started: the seed stays and nothing changes.
  auto piece = Local()->P;
  EXPECT_EQ(g->Start(99), 42);
  EXPECT_EQ(Local()->P, piece);
  // After a reset, Start(0) picks a time-based seed.
  g->Reset();
  const int64_t seed = g->Start(0);
  EXPECT_NE(seed, 0);
  EXPECT_NE(seed, 42);
  EXPECT_EQ(g->game->Seed, seed);
}

TEST_F(ClientGame, ProcessActionMovesTheLocalPiece) {
  auto m = Local();
  const mino::Point spawn = m->P->Position;
  struct Case {
    event::GameAction action;
    mino::Point want;
    int64_t rotation;
  } cases[] = {
      {event::MoveLeft, {spawn.X - 1, spawn.Y}, 0},
      {event::MoveRight, {spawn.X, spawn.Y}, 0},
      {event::SoftDrop, {spawn.X, spawn.Y - 1}, 0},
      {event::RotateCW, {spawn.X, spawn.Y - 1}, 1},
      {event::RotateCCW, {spawn.X, spawn.Y - 1}, 0},
      {event::RotateCCW, {spawn.X, spawn.Y - 1}, 3},
      {static_cast<event::GameAction>(0), {spawn.X, spawn.Y - 1}, 3},
      {static_cast<event::GameAction>(42), {spawn.X, spawn.Y - 1}, 3},
  };
  // The rows build on one another, so each want is the state after all rows so far. Left and right
  // cancel out, the soft drop leaves the piece one row lower for the rest, and the rotation goes
  // 0, 1, 0 and then wraps to 3. The raw values 0 and 42 must change nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    g->ProcessAction(c.action);
    mino::MatrixLock l(*m);
    EXPECT_EQ(m->P->Position, c.want);
    EXPECT_EQ(m->P->Rotation, c.rotation);
  }
  // Another player's playfield is never touched by actions.
  EXPECT_EQ(P(2)->Matrix->P->Position, spawn);

  auto before = m->P;
  g->ProcessAction(event::HardDrop);
  {
    mino::MatrixLock l(*m);
    EXPECT_NE(m->P, before);  // the next piece
    EXPECT_EQ(std::count_if(m->M.begin(), m->M.end(), [](mino::Block b) { return mino::IsSolid(b); }), 4);
  }
  EXPECT_TRUE(Sent<wire::GameCommandPing>().empty());
  g->ProcessAction(event::Ping);
  g->ProcessAction(event::Stats);
  auto pings = Sent<wire::GameCommandPing>();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0]->Message[0], 'm');
  // The probe is an m followed by sentPing in nanoseconds, so m1234 stands for a sentPing of 1234
  // ns. The client keeps the same time it sent, which lets it match the pong later.
  EXPECT_EQ(std::stoll(pings[0]->Message.substr(1)),
            std::chrono::duration_cast<std::chrono::nanoseconds>(g->sentPing.time_since_epoch()).count());
  ASSERT_EQ(Sent<wire::GameCommandStats>().size(), 1u);
  EXPECT_EQ(Sent<wire::GameCommandStats>()[0]->Players, 0);
}

TEST_F(ClientGame, GravityLowersThePiece) {
  Make(Timing{.fallTime = 20ms});
  auto m = Local();
  int64_t y0;
  {
    mino::MatrixLock l(*m);
    y0 = m->P->Position.Y;
  }
  time.Advance(3 * 20ms);
  mino::MatrixLock l(*m);
  EXPECT_TRUE(m->P && m->P->Position.Y <= y0 - 3);
}

TEST_F(ClientGame, PauseStopsThePlayfieldsTimeAndResumeContinues) {
  // The delays are short against the 200 ms that the test lets pass while paused: ten fall times,
  // five lock delays, ten garbage delays. One that kept running would show.
  Make(Timing{.playfield = {.lockDelay = 40ms, .lockCheck = 10ms, .garbageDelay = 20ms, .garbageRise = 10ms},
              .fallTime = 20ms});
  auto m = Local();
  auto y = [&] {
    mino::MatrixLock l(*m);
    return m->P->Position.Y;
  };
  // The piece lands on the floor; garbage is on its way.
  for (int i = 0; i < 30; ++i) g->ProcessAction(event::SoftDrop);
  m->AddPendingGarbage(2);
  g->SetPaused(true);
  EXPECT_TRUE(g->Paused());
  const int64_t y0 = y();
  const auto piece = m->P;
  const mino::TimePoint t0 = m->now();
  // Many fall times, lock delays and garbage delays of standing still.
  time.Advance(200ms);
  {
    mino::MatrixLock l(*m);
    EXPECT_EQ(m->now(), t0) << "the playfield's clock stands";
    EXPECT_EQ(m->P, piece) << "the lock delay does not end";
    EXPECT_EQ(m->PendingGarbage, 2) << "no garbage rises";
  }
  EXPECT_EQ(y(), y0);
  g->SetPaused(false);
  // 200 ms of fake time went by during the pause. A clock that caught up on resuming would be 200
  // ms past t0 and break the 100 ms bound.
  EXPECT_LT(m->now() - t0, 100ms) << "time goes on from where it stood";
  time.Advance(200ms);
  mino::MatrixLock l(*m);
  EXPECT_TRUE(m->P != piece && m->PendingGarbage == 0);
}

// A connection that takes nothing leaves the sender waiting in its write: the keys must not
// wait with it (the sender holds no game lock while it writes).
TEST(ClientGameStuck, KeysWorkWhileTheSenderWaitsOnTheConnection) {
  FakeTime time;
  std::mutex mu;
  std::condition_variable cv;
  bool stuck = false, release = false;
  Timing t;
  t.fallTime = 5ms;
  auto made = NewClientGame([&](wire::CommandPtr c) {
    if (!wire::As<wire::GameCommandUpdateMatrix>(*c)) return;
    std::unique_lock l(mu);
    stuck = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });  // a write that waits for room
  }, nullptr, nullptr, time, t);
  ASSERT_TRUE(made.ok());
  ClientGamePtr g = made.value();
  {
    Game::Locked l(*g->game);
    g->LocalPlayer = 1;
  }
  wire::GameCommandUpdateGame roster;
  roster.Players = {{1, "me"}};
  g->processUpdateGame(roster);
  g->Start(42);
  // The sender's period passes on a thread of its own, which the stuck write keeps.
  auto sender = std::async(std::launch::async, [&] { time.Advance(t.fallTime); });
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return stuck; }));
  }
  auto keys = std::async(std::launch::async, [&] {
    for (int i = 0; i < 4; ++i) g->ProcessAction(i % 2 ? event::MoveRight : event::MoveLeft);
  });
  // This must not be a fatal assertion: returning here would skip the release below, and the
  // futures from std::async wait for their threads when destroyed, so the test would hang instead
  // of failing.
  EXPECT_EQ(keys.wait_for(10s), std::future_status::ready) << "a key waited for the stuck sender";
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  keys.wait();
  sender.wait();
  g->Shutdown();
}

TEST_F(ClientGame, SoftDropRestartsTheGravityInterval) {
  Make(Timing{.fallTime = 300ms});
  auto m = Local();
  auto y = [&] {
    mino::MatrixLock l(*m);
    return m->P->Position.Y;
  };
  const int64_t y0 = y();
  // Soft drops well inside one interval each, for longer than an interval in all: gravity
  // never gets its turn meanwhile.
  for (int i = 0; i < 16; ++i) {
    // Sixteen drops 30 ms apart cover 480 ms, more than the 300 ms interval, yet the piece must be
    // exactly 16 rows lower: a single turn of gravity would make it 17.
    g->ProcessAction(event::SoftDrop);
    time.Advance(30ms);
  }
  EXPECT_EQ(y(), y0 - 16);
  // Left alone, the piece falls again one interval after the last soft drop.
  time.Advance(300ms - 30ms - 1ms);
  // The last drop came at 450 ms, so gravity is due at 750 ms. The clock now stands at 480 + 269 =
  // 749 ms, one millisecond short.
  EXPECT_EQ(y(), y0 - 16);
  time.Advance(1ms);
  EXPECT_EQ(y(), y0 - 17);
}

TEST_F(ClientGame, SenderStopsAfterTheFinishedPlayfieldWentOnce) {
  Make(Timing{.fallTime = 10ms});
  time.Advance(2 * 10ms);
  EXPECT_GE(Sent<wire::GameCommandUpdateMatrix>().size(), 2u);
  auto first = Sent<wire::GameCommandUpdateMatrix>()[0];
  ASSERT_EQ(first->Matrixes.size(), 1u);
  // The client sends its own playfield under key 0, not under its player ID 1. The pointer
  // comparison below shows that the command carries the live matrix and not a snapshot.
  EXPECT_EQ(first->Matrixes.begin()->first, 0);
  EXPECT_EQ(first->Matrixes.begin()->second, Local());

  Local()->SetGameOver();
  time.Advance(10ms);
  {
    Game::Locked l(*g->game);
    EXPECT_TRUE(g->sentGameOverMatrix);
  }
  const std::size_t n = Sent<wire::GameCommandUpdateMatrix>().size();
  time.Advance(100ms);  // ten periods
  EXPECT_EQ(Sent<wire::GameCommandUpdateMatrix>().size(), n);

  g->Reset();
  g->Start(7);
  time.Advance(10ms);
  EXPECT_GT(Sent<wire::GameCommandUpdateMatrix>().size(), n);
}

TEST_F(ClientGame, EventsBecomeCommands) {
  {
    Game::Locked l(*g->game);
    g->game->LogLevel = 1;
  }
  ClearOut();
  ASSERT_TRUE(g->game->Event->Send(event::NewMessageEvent("hello")));
  ASSERT_TRUE(g->game->Event->Send(event::NewNicknameEvent("newnick")));
  ASSERT_TRUE(g->game->Event->Send(event::NewSendGarbageEvent(3)));
  ASSERT_TRUE(g->game->Event->Send(event::NewScoreEvent(5, 2, "scored")));
  ASSERT_TRUE(g->game->Event->Send(event::NewScoreEvent(5, 9)));  // not in the roster
  ASSERT_TRUE(g->game->Event->Send(event::BaseEvent{"plain"}));
  // The game-over event goes last because events are handled in order: once its command has been
  // sent, the results of the six before it are there to check.
  ASSERT_TRUE(g->game->Event->Send(event::NewGameOverEvent()));
  ASSERT_TRUE(Eventually([&] { return !Sent<wire::GameCommandGameOver>().empty(); }));

  ASSERT_EQ(Sent<wire::GameCommandMessage>().size(), 1u);
  EXPECT_EQ(Sent<wire::GameCommandMessage>()[0]->Message, "hello");
  ASSERT_EQ(Sent<wire::GameCommandNickname>().size(), 1u);
  EXPECT_EQ(Sent<wire::GameCommandNickname>()[0]->Nickname, "newnick");
  ASSERT_EQ(Sent<wire::GameCommandSendGarbage>().size(), 1u);
  EXPECT_EQ(Sent<wire::GameCommandSendGarbage>()[0]->Lines, 3);
  EXPECT_EQ(P(2)->Score.load(), 5);
  EXPECT_TRUE(Local()->GameOver);
  EXPECT_FALSE(P(2)->Matrix->GameOver);

  auto lines = Logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "scored"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "plain"), lines.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& s) { return s.rfind("Game handle", 0) == 0; }),
            7);
}

TEST_F(ClientGame, CommandsFromTheServer) {
  auto msg = [](int64_t player, std::string text) {
    auto m = std::make_shared<wire::GameCommandMessage>();
    m->Player = player;
    m->Message = std::move(text);
    return m;
  };
  ClearOut();
  // IDs -1 and 0 get the * prefix, 2 is looked up in the roster, and 9 is missing there, so it
  // becomes Anonymous. The newline is escaped, which keeps one message on one log line.
  Feed({msg(-1, "notice"), msg(0, "lobby"), msg(2, "hi"), msg(9, "who"), msg(2, "two\nlines")});
  EXPECT_EQ(Logged(), (std::vector<std::string>{"* notice", "* lobby", "<you> hi", "<Anonymous> who", "<you> two\\nlines"}));

  wire::GameCommandNickname nick;
  nick.Player = 2;
  nick.Nickname = "new name";
  Feed1(nick);
  Feed1(nick);  // the same name again: nothing
  nick.Player = 9;
  Feed1(nick);  // not in the roster
  // Three nickname commands give one line: the space is taken out of the name, so the repeated new
  // name compares equal to newname and is dropped.
  EXPECT_EQ(Logged(), std::vector<std::string>{"* you is now known as newname"});
  EXPECT_EQ(P(2)->Name, "newname");
  nick.Player = 1;
  nick.Nickname = "self";
  Feed1(nick);
  EXPECT_EQ(Local()->PlayerName, "self");
  EXPECT_EQ(P(2)->Matrix->PlayerName, "you");  // only the local playfield's name is set here

  // Garbage: announced lines become pending; a negative count does nothing.
  wire::GameCommandReceiveGarbage rg;
  rg.Lines = 3;
  Feed1(rg);
  rg.Lines = -5;
  Feed1(rg);
  EXPECT_EQ(Local()->PendingGarbage, 3);

  // UpdateMatrix: only the garbage totals reach the local playfield.
  auto copy = [](mino::Block fill, bool over) {
    auto m = std::make_shared<mino::Matrix>();
    m->M.assign(kPlayfieldWidth * (kPlayfieldHeight + kPlayfieldBuffer), fill);
    m->GarbageSent = 3;
    m->GarbageReceived = 4;
    m->Speed = 77;
    m->GameOver = over;
    m->PlayerName = "copy";
    return m;
  };
  wire::GameCommandUpdateMatrix um;
  // Player 1's copy says game over and is full of garbage, which must not overwrite what the
  // client plays itself; player 2's cells and speed are taken over; player 9 is not in the roster.
  um.Matrixes = {{1, copy(mino::BlockGarbage, true)}, {2, copy(mino::BlockSolidRed, false)}, {9, copy(mino::BlockGarbage, false)}};
  const auto localCells = Local()->M;
  const auto localPiece = Local()->P;
  Draws();
  Feed1(um);
  EXPECT_EQ(Local()->M, localCells);
  EXPECT_EQ(Local()->P, localPiece);
  EXPECT_FALSE(Local()->GameOver);
  EXPECT_EQ(Local()->GarbageSent, 3);
  EXPECT_EQ(Local()->GarbageReceived, 4);
  EXPECT_EQ(P(2)->Matrix->M[0], mino::BlockSolidRed);
  EXPECT_EQ(P(2)->Matrix->Speed, 77);
  EXPECT_EQ(Draws(), std::vector<event::Change>{event::Change::Opponents});

  // GameOver for one player, then the end of the match.
  wire::GameCommandGameOver over;
  over.Player = 2;
  Feed1(over);
  EXPECT_TRUE(P(2)->Matrix->GameOver);
  EXPECT_FALSE(Local()->GameOver);
  // A knocked-out opponent does not end the match, even with one player left: the client waits for
  // a game over with Player 0.
  EXPECT_FALSE(g->game->gameOver);
  over.Player = 0;
  over.Winner = "you";
  Feed1(over);
  EXPECT_TRUE(g->game->gameOver);
  EXPECT_TRUE(Local()->GameOver);

  // The reset notice: matrixes reset, roster kept.
  Feed1(wire::GameCommandJoinGame{});
  EXPECT_FALSE(g->game->Started);
  EXPECT_FALSE(g->game->gameOver);
  EXPECT_EQ(Local()->P, nullptr);
  EXPECT_FALSE(Local()->GameOver);
  EXPECT_EQ(g->game->PlayerCount(), 2);

  // A start for a match under way: the local playfield watches.
  wire::GameCommandStartGame start;
  start.Seed = 7;
  start.Started = true;
  Feed1(start);
  EXPECT_EQ(g->game->Seed, 7);
  EXPECT_TRUE(g->game->Started);
  EXPECT_TRUE(Local()->GameOver);

  // Roster: rename as received, add, remove; QuitGame removes.
  wire::GameCommandUpdateGame roster;
  roster.Players = {{1, "me again"}, {3, "third"}, {4, "fourth"}};
  Feed1(roster);
  EXPECT_EQ(P(1)->Name, "me again");
  EXPECT_EQ(P(2), nullptr);
  ASSERT_NE(P(3), nullptr);
  EXPECT_TRUE(P(3)->Matrix->GameOver);  // arrived during a match
  wire::GameCommandQuitGame quit;
  quit.Player = 4;
  Feed1(quit);
  EXPECT_EQ(P(4), nullptr);
  EXPECT_EQ(g->game->PlayerCount(), 2);

  // Disconnect: only the local player's own ends its match.
  wire::GameCommandDisconnect d;
  d.Player = 3;
  d.Message = "not me";
  g->Reset();
  Logged();
  Feed1(d);
  EXPECT_FALSE(g->game->gameOver);
  d.Player = 1;
  d.Message = "Idling is not allowed";
  Feed1(d);
  d.Message.clear();
  Feed1(d);
  EXPECT_TRUE(g->game->gameOver);
  EXPECT_TRUE(g->Ended.load());
  // Three lines from three disconnects: player 3's logs nothing, the first for player 1 gives its
  // reason and the hint, and the second, with an empty message, drops the reason and does not
  // repeat the hint.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"* Disconnected - Reason: Idling is not allowed",
                                                "* Press Escape for the title menu to play again", "* Disconnected"}));

  // Anything else is logged once.
  Feed1(wire::GameCommandListGames{});
  EXPECT_EQ(Logged(), std::vector<std::string>{"unknown handle read commandListGames {}"});
}

TEST_F(ClientGame, LatencyProbe) {
  auto pong = [](std::string m) {
    auto p = std::make_shared<wire::GameCommandPong>();
    p->Message = std::move(m);
    return p;
  };
  Feed({pong("m0"), pong("a1"), pong("m")});  // no probe pending
  g->ProcessAction(event::Ping);
  const std::string probe = Sent<wire::GameCommandPing>().at(0)->Message;
  ClearOut();
  // Of the five pongs just the first exact copy of the probe counts: the others have a wrong
  // prefix, trailing text after the digits, or another number, and the last repeats a probe that
  // has already been answered.
  Feed({pong("a" + probe.substr(1)), pong("m12x"), pong("m1"), pong(probe), pong(probe)});
  auto lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("* Server latency is ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "ms");
}

TEST_F(ClientGame, StatsUptime) {
  struct Case {
    int64_t agoSeconds;
    std::string want;
  } cases[] = {
      {0, "0s"},
      {11, "11s"},
      {5 * 60 + 59, "5m59s"},
      {2 * 3600 + 30, "2h0m30s"},
      {2 * 3600 + 5 * 60 + 30, "2h5m30s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    wire::GameCommandStats st;
    // The handler reads the clock slightly later, so 11 s ago is really a little over 11; whole
    // seconds are shown. 7230 s gives 2h0m30s: zero minutes stay between hours and seconds, while
    // leading zero units are left out.
    st.Created = wire::WireTime::Local(std::chrono::system_clock::now() - std::chrono::seconds(c.agoSeconds));
    st.Players = 3;
    st.Games = 2;
    Feed1(st);
    EXPECT_EQ(Logged(), std::vector<std::string>{"* 3 players in 2 games - uptime: " + c.want});
  }
  wire::GameCommandStats zero;  // the zero time: the longest duration, no overflow
  zero.Created.UnixSeconds = std::numeric_limits<int64_t>::min();
  Feed1(zero);
  // The uptime stops at the largest 64-bit count of nanoseconds, about 9223372036.85 s: 2562047 h
  // and 47 min make 9223372020 s, which leaves 16 whole seconds.
  EXPECT_EQ(Logged(), std::vector<std::string>{"* 0 players in 0 games - uptime: 2562047h47m16s"});
}

TEST_F(ClientGame, PerCommandLinesFollowTheLogLevel) {
  auto cmds = [] {
    auto m = std::make_shared<wire::GameCommandMessage>();
    m->Message = "x";
    return std::vector<wire::CommandPtr>{m, std::make_shared<wire::GameCommandPong>()};
  };
  auto handleLines = [&] {
    std::vector<std::string> out;
    for (auto& l : Logged()) {
      if (l.rfind("LOCAL handle ", 0) == 0) out.push_back(l);
    }
    return out;
  };
  ClearOut();
  Feed(cmds());
  EXPECT_TRUE(handleLines().empty());
  g->game->LogLevel = 1;
  Feed(cmds());
  EXPECT_EQ(handleLines(), std::vector<std::string>{"LOCAL handle Message from 0 {\"m\":\"x\"}"});
  // Level 1 shows the Message but holds back the Pong; level 2 shows both. Fields left at their
  // defaults do not appear in the JSON, hence the bare {} for the Pong.
  g->game->LogLevel = 2;
  Feed(cmds());
  EXPECT_EQ(handleLines(), (std::vector<std::string>{"LOCAL handle Message from 0 {\"m\":\"x\"}", "LOCAL handle Pong from 0 {}"}));
}

TEST(GameLog, LevelsAndForms) {
  auto logger = std::make_shared<LogQueue>(100);
  auto g = NewGame(kRank, logger, nullptr).value();
  g->Log(0, "a", 1, 2, "b", "c", 3);
  g->Log(1, "hidden");
  g->Logf(0, "n=%d s=%s", 5, "x");
  g->LogLevel = 2;
  g->Log(2, "shown\nforged");
  std::vector<std::string> lines;
  while (auto l = logger->TryRecv()) lines.push_back(*l);
  // A space goes between two neighbouring arguments when neither is a string, so 1 and 2 are
  // parted and the rest is joined. The level 1 line is missing because the level was raised after
  // it, and the escaped newline keeps a message from posing as a second log line.
  EXPECT_EQ(lines, (std::vector<std::string>{"a1 2bc3", "n=5 s=x", "shown\\nforged"}));
  auto silent = NewGame(kRank, nullptr, nullptr).value();
  silent->Log(0, "nowhere");  // no log queue: nothing happens
}

}  // namespace
}  // namespace brikal::game
