// Landing: lock delay, line clears, speed, combos, pending and rising garbage, game over.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/eventually.h"
#include "base/fake_timers.h"
#include "base/scheduler.h"
#include "mino/matrix.h"
#include "mino/rules.h"
#include "mino/test_util.h"
#include "shared_test_util.h"

namespace brikal::mino {
namespace {

using namespace std::chrono_literals;
using testing::Board;
using testing::Fill;

// One of the tetrominoes by its place in Generate's result. The constants below depend on the
// order in which Generate finds the shapes, so a change to how it grows them would change which
// piece each test deals.
Mino shape(int index) { return Generate(4).value()[static_cast<std::size_t>(index)]; }
constexpr int kT = 0, kO = 3, kI = 6;

// The matrix's clock and timers on a time the test moves by hand (FakeTime). The clock
// stands still while paused, as the client's practice clock does: time that passes while
// paused is taken off it.
struct FakeClock {
  FakeTime time;
  std::shared_ptr<Duration> stood = std::make_shared<Duration>();
  // The closure holds its own copy of the time and a share of the stood counter, not a pointer to
  // this struct, so later pauses reach a clock that was handed out earlier.
  Clock clock() const {
    return [t = time, stood = stood] { return t.Now() - *stood; };
  }
  void advance(Duration d) { time.Advance(d); }
  // Time and the amount taken off it grow together, so the matrix's clock reads the same before
  // and after. The timers' own time does move on, and whatever is still armed would come due.
  void standStill(Duration d) {
    time.Advance(d);
    *stood += d;
  }
};

// The matrix is declared last and is therefore destroyed first: its destructor cancels and closes
// its timers while the fake time and the event queue still exist.
struct Field {
  EventQueuePtr events = std::make_shared<event::EventQueue>(100);
  event::ChangeSignalPtr draws = std::make_shared<event::ChangeSignal>();
  FakeClock fake;
  std::shared_ptr<Matrix> m;

  explicit Field(int64_t w = 10, int64_t h = 20, int64_t b = 4, const Timing& timing = DefaultTiming())
      : m(NewMatrix(w, h, b, events, draws, MatrixStandard, timing)) {
    m->SetClock(fake.clock());
    m->SetTimers(fake.time.NewGroup());
  }
  // With one shape the shuffle has nothing to reorder, so every piece dealt is that shape. The
  // seed then matters for garbage holes alone.
  void Deal(int index) { m->AttachBag(NewBag(1, {shape(index)}, m->W)); }
  std::vector<event::Event> Events() {
    std::vector<event::Event> out;
    while (auto e = events->TryRecv()) out.push_back(*e);
    return out;
  }
  // Whether the playfield announced a change since the last call (announcements merge).
  int Draws() { return draws->Take().Has(event::Change::Playfield) ? 1 : 0; }
};

// The landing's and the garbage's waits short enough to run out within a test.
Timing shortTiming() { return test::FastTiming().server.game.playfield; }

// The returned pointer shares ownership, so a test can hold a piece past its landing and compare
// it with the next one; the new piece cannot reuse the address of one still held.
std::shared_ptr<Piece> activePiece(Matrix& m) {
  MatrixLock lock(m);
  return m.P;
}

// Drops the active piece to the floor with gravity steps until it starts landing.
void dropToFloor(Matrix& m) {
  while (!activePiece(m)->landing) m.LowerPiece();
}

// Each garbage line has one hole, so a line counts 9 on a field 10 wide and 3 on a field 4 wide.
int garbageCells(Matrix& m) {
  MatrixLock lock(m);
  return static_cast<int>(std::count(m.M.begin(), m.M.end(), BlockGarbage));
}

TEST(LockDelayTest, APieceLeftAloneLocksAfterTheDelay) {
  Field f;
  f.Deal(kT);
  ASSERT_TRUE(f.m->TakePiece());
  const auto piece = activePiece(*f.m);
  dropToFloor(*f.m);
  // The lock falls due at the first whole check at or after the delay. An edge exactly at the
  // delay, as tested here, needs a delay that is a whole number of check periods.
  f.fake.advance(f.m->timing().lockDelay - 1ms);
  EXPECT_EQ(activePiece(*f.m), piece);
  EXPECT_FALSE(piece->landed);
  f.fake.advance(1ms);
  EXPECT_NE(activePiece(*f.m), piece);
  EXPECT_TRUE(piece->landed);
  EXPECT_EQ(f.m->M[I(4, 0, 10)], BlockSolidMagenta);
  EXPECT_EQ(f.fake.time.Pending(), 0u) << "one timer, fired once";
}

// In the first case the 15th reset comes at 15 * 20 = 300 ms and the lock at 500 ms. In the second
// it comes at 4500 ms; the 16th move at 4800 ms adds nothing, and the lock comes at 5000 ms.
TEST(LockDelayTest, FifteenResetsThenLock) {
  struct Case {
    Timing timing;
    Duration every;      // between moves along the floor
    int moves;           // all made before the piece locks
    Duration lockAfter;  // since landing began
  } cases[] = {
      {shortTiming(), 20ms, 20, 500ms},
      {DefaultTiming(), 300ms, 16, 5000ms},
      // The 15th reset at 225 ms: the lock waits for the check after 425 ms.
      {shortTiming(), 15ms, 20, 430ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lockAfter.count());
    Field f(10, 20, 4, c.timing);
    f.Deal(kT);
    ASSERT_TRUE(f.m->TakePiece());
    const auto piece = activePiece(*f.m);
    dropToFloor(*f.m);
    // No time passes during the gravity steps, so this reading equals the moment landing began,
    // from which the checks are counted.
    const TimePoint began = f.m->now();
    // Slide along the floor within the delay; every move postpones the lock, 15 times.
    TimePoint fifteenth{};
    for (int i = 0; i < c.moves; ++i) {
      f.fake.advance(c.every);
      ASSERT_EQ(activePiece(*f.m), piece) << "move " << i;
      // Moves go left and right in turn, so the piece stays within two positions and never meets a
      // wall, where a refused move would reset nothing.
      ASSERT_TRUE(f.m->MovePiece(i % 2 ? 1 : -1, 0)) << "move " << i;
      // Held to the end of this turn and released before the next advance, whose timer callbacks
      // need the matrix's lock.
      MatrixLock lock(*f.m);
      if (piece->resets == 15 && fifteenth == TimePoint{}) fifteenth = piece->lastReset;
    }
    EXPECT_EQ(piece->resets, 15);
    EXPECT_EQ(piece->lastReset, fifteenth) << "the 16th and later moves no longer reset";
    // It locks at the first check (whole periods after landing began) at least the delay
    // after the 15th reset.
    f.fake.advance(began + c.lockAfter - f.m->now() - 1ns);
    EXPECT_EQ(activePiece(*f.m), piece);
    f.fake.advance(1ns);
    EXPECT_NE(activePiece(*f.m), piece);
    EXPECT_TRUE(piece->landed);
  }
}

TEST(LockDelayTest, HardDropEndsTheTaskWithoutASecondLanding) {
  const Timing t = shortTiming();
  Field f(10, 20, 4, t);
  f.Deal(kO);
  ASSERT_TRUE(f.m->TakePiece());
  dropToFloor(*f.m);
  ASSERT_EQ(f.fake.time.Pending(), 1u);
  f.m->HardDropPiece();
  EXPECT_EQ(f.fake.time.Pending(), 0u) << "the lock timer is cancelled";
  const auto next = activePiece(*f.m);
  // Runs well past the moment the cancelled timer would have fired. A callback still acting on the
  // matrix would lock the next piece, and the count below would be 8 cells instead of 4.
  f.fake.advance(t.lockDelay + 10 * t.lockCheck);
  EXPECT_EQ(activePiece(*f.m), next);
  EXPECT_FALSE(next->landed);
  int cells = 0;
  for (Block b : f.m->M) cells += b != BlockNone;
  EXPECT_EQ(cells, 4);
}

TEST(LockDelayTest, ResetAndDestructionEndTheTimers) {
  const Timing t = shortTiming();
  {
    Field f(10, 20, 4, t);
    f.Deal(kT);
    ASSERT_TRUE(f.m->StartGarbageTimer());
    ASSERT_TRUE(f.m->TakePiece());
    dropToFloor(*f.m);
    f.m->AddPendingGarbage(1);
    // One timer is for the lock and one for the garbage. The second is armed because
    // StartGarbageTimer came first; pending lines alone arm nothing.
    ASSERT_EQ(f.fake.time.Pending(), 2u);
    f.m->Reset();
    EXPECT_EQ(f.fake.time.Pending(), 0u);
    ASSERT_TRUE(f.m->TakePiece());
    const auto fresh = activePiece(*f.m);
    f.fake.advance(t.lockDelay + 10 * t.lockCheck);
    EXPECT_EQ(activePiece(*f.m), fresh) << "the old timer locks no other piece";
    for (Block b : f.m->M) EXPECT_EQ(b, BlockNone);
  }
  // Declared outside the block below so that it outlives the field and can still be asked what is
  // pending after the matrix is gone.
  FakeTime time;
  {
    Field f(10, 20, 4, t);
    // The matrix keeps reading its clock from the field while its timers now run on another time.
    // That works because armL turns a due time into a wait before handing it to the group.
    f.m->SetTimers(time.NewGroup());
    f.Deal(kT);
    ASSERT_TRUE(f.m->StartGarbageTimer());
    // A second start succeeds without doing anything, so the count below is still two timers and
    // not three.
    ASSERT_TRUE(f.m->StartGarbageTimer());
    ASSERT_TRUE(f.m->TakePiece());
    dropToFloor(*f.m);
    f.m->AddPendingGarbage(1);
    EXPECT_EQ(time.Pending(), 2u);
  }
  EXPECT_EQ(time.Pending(), 0u) << "destruction cancels what is pending";
}

// On the scheduler: the lock delay and the garbage run on its workers; matrixes destroyed
// while their callbacks are due or under way leave none running (the sanitizers watch).
TEST(LockDelayTest, OnTheScheduler) {
  // Declared before the matrixes, hence destroyed after them, once each has closed its group.
  auto scheduler = Scheduler::Start(1, 2);
  ASSERT_TRUE(scheduler.ok());
  Timing t = shortTiming();
  t.lockDelay = 1ms;
  t.lockCheck = 1ms;
  t.garbageDelay = 0ms;
  t.garbageRise = 1ms;
  auto m = NewMatrix(10, 20, 4, std::make_shared<event::EventQueue>(100), nullptr, MatrixStandard, t);
  m->SetTimers(std::make_unique<Scheduler::Group>(*scheduler));
  m->AttachBag(NewBag(1, {shape(kO)}, 10));
  ASSERT_TRUE(m->TakePiece());
  ASSERT_TRUE(m->StartGarbageTimer());
  const auto piece = activePiece(*m);
  dropToFloor(*m);
  m->AddPendingGarbage(2);
  // Two lines on a field 10 wide make 2 * 9 = 18 garbage cells. The two conditions wait for
  // different timers, which may finish in either order.
  EXPECT_TRUE(Eventually([&] { return activePiece(*m) != piece && garbageCells(*m) == 18; }));
  for (int i = 0; i < 50; ++i) {
    auto doomed = NewMatrix(10, 20, 4, std::make_shared<event::EventQueue>(100), nullptr, MatrixStandard, t);
    doomed->SetTimers(std::make_unique<Scheduler::Group>(*scheduler));
    doomed->AttachBag(NewBag(i, {shape(kO)}, 10));
    ASSERT_TRUE(doomed->TakePiece());
    ASSERT_TRUE(doomed->StartGarbageTimer());
    dropToFloor(*doomed);
    // Twenty lines at one a millisecond leave garbage still pending when the matrix is destroyed
    // at the end of the turn, so destruction meets callbacks at different stages.
    doomed->AddPendingGarbage(20);
    std::this_thread::yield();
  }
}

TEST(LockDelayTest, PauseHoldsTheTimersWhereTheyStood) {
  Field f;
  const Timing& t = f.m->timing();
  f.Deal(kO);
  ASSERT_TRUE(f.m->TakePiece());
  ASSERT_TRUE(f.m->StartGarbageTimer());
  const auto piece = activePiece(*f.m);
  dropToFloor(*f.m);
  f.m->AddPendingGarbage(1);
  f.fake.advance(300ms);
  f.m->SetPaused(true);
  EXPECT_EQ(f.fake.time.Pending(), 0u) << "nothing is armed while paused";
  // The matrix's clock stays at 300 ms through these ten seconds. Unpausing works out the waits
  // afresh from that clock, so the lock needs just the rest of its delay.
  f.fake.standStill(10s);
  EXPECT_EQ(activePiece(*f.m), piece);
  EXPECT_EQ(garbageCells(*f.m), 0);
  f.m->SetPaused(false);
  f.fake.advance(t.lockDelay - 300ms - 1ms);
  EXPECT_EQ(activePiece(*f.m), piece);
  f.fake.advance(1ms);
  EXPECT_NE(activePiece(*f.m), piece) << "the lock delay ends where it would have";
  // The clock stood at the lock delay, so this brings it to 1 ms before the garbage delay, counted
  // from the start. The ticks began at that same start, and one falls exactly on the delay.
  f.fake.advance(t.garbageDelay - t.lockDelay - 1ms);
  EXPECT_EQ(garbageCells(*f.m), 0);
  f.fake.advance(1ms);
  EXPECT_EQ(garbageCells(*f.m), 9) << "the garbage delay too";
}

// Rows are written top first. The bottom row and the third from the bottom are full, so the row
// between them falls by one and the row above both falls by two.
TEST(LandingTest, ClearsRowsAndShiftsTheRest) {
  Field f(4, 4, 2);
  Fill(*f.m, {"....", "....", "#..#", "####", "##.#", "####"});
  EXPECT_EQ(ClearFilled(*f.m), 2);
  EXPECT_EQ(Board(*f.m), "....\n....\n#..#\n##.#");
}

// With H 4 and B 2 the rows run from 0 to 5. Rows 0 to 4 are full and go, while the block in row 5
// stays where it is instead of falling into the space.
TEST(LandingTest, ClearingEndsWhenTheBufferIsFull) {
  Field f(4, 4, 2);
  Fill(*f.m, {"#...", "####", "####", "####", "####", "####"});
  EXPECT_EQ(ClearFilled(*f.m), 5);
  EXPECT_EQ(Board(*f.m), "....\n....\n....\n....");
  EXPECT_EQ(f.m->M[I(4, 4, 4) - 4], BlockNone) << "row H+B-2 is emptied";
  EXPECT_EQ(f.m->M[I(0, 5, 4)], BlockGarbage) << "the top row is never moved";
}

TEST(LandingTest, HardDropLocksClearsAndPosts) {
  Field f(4, 4, 2);
  f.Deal(kO);
  Fill(*f.m, {"....", "....", "....", "....", "#...", "#..#"});
  // From here the O falls into columns 1 and 2 of the two lowest rows. It fills the bottom row,
  // which clears, and the row above becomes three blocks wide and drops to the floor.
  f.m->P = NewPiece(shape(kO), {1, 3});
  f.m->HardDropPiece();
  EXPECT_EQ(Board(*f.m), "....\n....\n....\n###.") << "the bottom row cleared";
  EXPECT_EQ(f.m->Combo, 1);
  EXPECT_TRUE(f.Events().empty()) << "one row in a first landing sends nothing";
  EXPECT_EQ(f.Draws(), 1);
  EXPECT_EQ(f.m->Move->Size(), 1u);
  ASSERT_TRUE(f.m->P);
  EXPECT_EQ(f.m->P->Position, (Point{1, 4}));
}

// The search for a landing row tries every height from the piece upwards, then gives up below row
// 0. It returns before any cell is added or row cleared, so there is one event, one announced
// change and no recorded move.
TEST(LandingTest, NoLandingRowIsGameOver) {
  Field f(4, 4, 2);
  f.Deal(kO);
  Fill(*f.m, {"####", "####", "####", "####", "####", "####"});
  f.m->P = NewPiece(shape(kO), {0, 0});
  f.m->HardDropPiece();
  const auto events = f.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::GameOverEvent>(events[0]));
  EXPECT_EQ(f.Draws(), 1);
  EXPECT_EQ(f.m->Move->Size(), 0u);
}

TEST(LandingTest, GameOverComesAfterTheGarbageOfTheSameLanding) {
  Field f(4, 4, 2);
  f.Deal(kO);
  // Two rows cleared by the O; the top row then keeps the next O from spawning.
  Fill(*f.m, {".#..", "....", "....", "....", "#..#", "#..#"});
  // The O fills both bottom rows, and two rows in a first landing send one line. The block in the
  // top row does not move with the clear and sits where the next O needs to appear, so dealing
  // that piece fails after the garbage is posted.
  f.m->P = NewPiece(shape(kO), {1, 2});
  f.m->HardDropPiece();
  const auto events = f.Events();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<event::SendGarbageEvent>(events[0]));
  EXPECT_EQ(std::get<event::SendGarbageEvent>(events[0]).Lines, 1);
  EXPECT_TRUE(std::holds_alternative<event::GameOverEvent>(events[1]));
}

// The entries follow rows - 1 plus a bonus that grows with the combo: 0 at first, 1 up to the
// fifth, then 2, 3, 5, 8 and 13, and still 13 at 25. Three rows at combo 8 give 2 + 5 = 7.
TEST(ComboTest, LinesSentByComboAndRows) {
  // Combo after the landing, then lines sent for 1..4 rows.
  const std::vector<std::pair<int64_t, std::array<int64_t, 4>>> table{
      {1, {0, 1, 2, 3}},     {2, {1, 2, 3, 4}},     {3, {1, 2, 3, 4}},     {4, {1, 2, 3, 4}},
      {5, {1, 2, 3, 4}},     {6, {2, 3, 4, 5}},     {7, {3, 4, 5, 6}},     {8, {5, 6, 7, 8}},
      {9, {8, 9, 10, 11}},   {10, {13, 14, 15, 16}}, {25, {13, 14, 15, 16}},
  };
  for (const auto& [combo, sent] : table) {
    for (int64_t lines = 1; lines <= 4; ++lines) {
      SCOPED_TRACE("combo " + std::to_string(combo) + " lines " + std::to_string(lines));
      Field f;
      // One less than the wanted combo, with the window still open for a second, makes the call
      // continue the combo instead of starting again at 1.
      f.m->Combo = combo - 1;
      f.m->ComboEnd = f.m->now() + 1s;
      EXPECT_EQ(addToCombo(*f.m, lines), sent[lines - 1]);
      EXPECT_EQ(f.m->Combo, combo);
    }
  }
}

TEST(ComboTest, WindowGrowsByHalvingSteps) {
  Field f;
  const TimePoint t0 = f.m->now();
  EXPECT_EQ(addToCombo(*f.m, 2), 1);
  EXPECT_EQ(f.m->Combo, 1);
  EXPECT_EQ(f.m->ComboStart, t0);
  EXPECT_EQ(f.m->ComboEnd, t0 + 4800ms);
  f.fake.advance(2s);
  EXPECT_EQ(addToCombo(*f.m, 1), 1);
  EXPECT_EQ(f.m->Combo, 2);
  // The window's end moves from 4800 ms to 6600 ms, so the second clear adds 1800 ms. Five more
  // seconds bring the clock to 7 s, past that end, and the next clear counts as a first one.
  EXPECT_EQ(f.m->ComboEnd, t0 + 6600ms);
  // Once the window has run out, a clear starts a new combo.
  f.fake.advance(5s);
  EXPECT_EQ(addToCombo(*f.m, 1), 0);
  EXPECT_EQ(f.m->Combo, 1);
  EXPECT_EQ(f.m->ComboStart, t0 + 7s);
  f.m->GameOver = true;
  EXPECT_EQ(addToCombo(*f.m, 4), 0);
}

TEST(ComboTest, Fibonacci) {
  // 0 takes the early return and 1 skips the loop; each later value needs n - 1 rounds.
  const int64_t want[] = {0, 1, 1, 2, 3, 5, 8, 13};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(fibonacci(n), want[n]);
}

// At combo 5 the landing makes it 6, worth 2 lines: pending 3 becomes 1 and nothing is sent. At 7
// it becomes 8, worth 5: three lines cancel the pending ones and 2 are sent. From 0 the landing is
// worth nothing, so all 3 stay.
TEST(GarbageTest, SentLinesCancelPendingOnes) {
  struct Case {
    int64_t comboBefore;  // the I clears one row, so the landing is worth the combo bonus
    int64_t pending;
    int64_t pendingAfter;
    int64_t sent;
  } cases[] = {{5, 3, 1, 0}, {7, 3, 0, 2}, {7, 0, 0, 5}, {0, 3, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comboBefore * 100 + c.pending);
    Field f(4, 4, 2);
    f.Deal(kI);
    f.m->P = NewPiece(shape(kI), {0, 3});
    f.m->Combo = c.comboBefore;
    f.m->ComboEnd = f.m->now() + 1s;
    f.m->PendingGarbage = c.pending;
    f.m->HardDropPiece();
    EXPECT_EQ(f.m->PendingGarbage, c.pendingAfter);
    const auto events = f.Events();
    if (c.sent == 0) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      ASSERT_TRUE(std::holds_alternative<event::SendGarbageEvent>(events[0]));
      EXPECT_EQ(std::get<event::SendGarbageEvent>(events[0]).Lines, c.sent);
    }
  }
}

TEST(GarbageTest, AnnouncedGarbageRisesAfterTheDelayOneLineAtATime) {
  Field f(4, 4, 2);
  f.m->AttachBag(NewBag(1766267583000000000, {shape(kI)}, 4));
  // The O stands on the floor, in the way of the rising row, so the first line has to push it up
  // by one.
  f.m->P = NewPiece(shape(kO), {1, 0});
  const TimePoint t0 = f.m->now();
  f.m->AddPendingGarbage(2);
  f.fake.advance(1s);
  f.m->AddPendingGarbage(1);
  f.m->AddPendingGarbage(0);
  f.m->AddPendingGarbage(-5);
  EXPECT_EQ(f.m->PendingGarbage, 3);
  EXPECT_EQ(f.m->PendingGarbageTime, t0 + 1500ms) << "more garbage does not move the time";
  f.fake.advance(499ms);
  f.m->ReceiveGarbage();
  EXPECT_EQ(f.m->PendingGarbage, 3);
  f.fake.advance(1ms);
  f.m->ReceiveGarbage();
  // Hole columns of seed 1766267583000000000 on width 4: 3, then 0.
  EXPECT_EQ(Board(*f.m), "....\n....\n....\n###.");
  EXPECT_EQ(f.m->P->Position, (Point{1, 1})) << "the piece is pushed up";
  EXPECT_EQ(f.Draws(), 1);
  // Called at the same clock reading, yet a second line rises: the delay counts once for all that
  // is pending, and spacing lines apart is the work of the timer's ticks.
  f.m->ReceiveGarbage();
  EXPECT_EQ(Board(*f.m), "....\n....\n###.\n.###");
  EXPECT_EQ(f.m->PendingGarbage, 1);
  EXPECT_EQ(f.Draws(), 1);
  EXPECT_TRUE(f.Events().empty());
}

TEST(GarbageTest, OverflowIsGameOverAndMovesNothing) {
  // A block in row 5 has no row above it to move to. One in row 4 would still have one, and
  // garbage is refused there as well.
  for (int64_t row : {4, 5}) {
    SCOPED_TRACE(row);
    Field f(4, 4, 2);
    f.Deal(kI);
    f.m->M[I(3, row, 4)] = BlockSolidRed;
    f.m->M[I(0, 0, 4)] = BlockGarbage;
    // A full copy of the cells, so the comparison below also catches a refusal that comes after
    // some rows have moved.
    const auto before = f.m->M;
    f.m->AddPendingGarbage(1);
    f.fake.advance(2s);
    f.m->ReceiveGarbage();
    EXPECT_EQ(f.m->M, before);
    const auto events = f.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<event::GameOverEvent>(events[0]));
  }
}

TEST(GarbageTest, TheTimerRaisesLinesOnItsTicks) {
  Field f(4, 4, 2);
  const Timing& t = f.m->timing();
  f.Deal(kI);
  ASSERT_TRUE(f.m->StartGarbageTimer());
  // Announced half a period after the ticks began: the first line waits for the first tick
  // at or after the delay, the next one for the following tick.
  f.fake.advance(t.garbageRise / 2);
  f.m->AddPendingGarbage(2);
  // With a delay of whole periods, the line is due half a period after a tick and waits for the
  // next. Half a period plus this wait ends 1 ms before that tick.
  f.fake.advance(t.garbageDelay + t.garbageRise / 2 - 1ms);
  EXPECT_EQ(garbageCells(*f.m), 0);
  f.fake.advance(1ms);
  EXPECT_EQ(garbageCells(*f.m), 3);
  f.fake.advance(t.garbageRise);
  EXPECT_EQ(garbageCells(*f.m), 6);
  EXPECT_EQ(f.m->PendingGarbage, 0);
  EXPECT_EQ(f.fake.time.Pending(), 0u) << "no ticks while nothing is pending";
  f.fake.advance(t.garbageRise / 4);
  f.m->AddPendingGarbage(1);
  // Announced a quarter period after a tick, the line waits out the delay and then the remaining
  // three quarters of a period. Ticks are counted from the first start, so the idle time has not
  // shifted them.
  f.fake.advance(t.garbageDelay + t.garbageRise - t.garbageRise / 4 - 1ms);
  EXPECT_EQ(garbageCells(*f.m), 6);
  f.fake.advance(1ms);
  EXPECT_EQ(garbageCells(*f.m), 9) << "the ticks keep their phase";
}

// The time since the first landing is divided by the number of landings, not of gaps. A gap of 1 s
// gives a mean of 500 ms and 120; 1005 ms gives 502.5 ms, and 119.4 is cut to 119. A zero mean
// leaves the old speed.
TEST(SpeedTest, LandingsPerMinuteTruncate) {
  struct Case {
    Duration gap;
    int64_t speed;
  } cases[] = {{1s, 120}, {1005ms, 119}, {1010ms, 118}, {0s, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    Field f;
    f.Deal(kO);
    ASSERT_TRUE(f.m->TakePiece());
    f.m->HardDropPiece();
    EXPECT_EQ(f.m->Speed, 0) << "one landing gives no speed";
    f.fake.advance(c.gap);
    f.m->HardDropPiece();
    EXPECT_EQ(f.m->Speed, c.speed);
  }
}

TEST(SpeedTest, OldLandingsDropWithTheFirstRecentOne) {
  Field f;
  f.Deal(kO);
  ASSERT_TRUE(f.m->TakePiece());
  f.m->HardDropPiece();
  f.fake.advance(1s);
  f.m->HardDropPiece();
  ASSERT_EQ(f.m->Speed, 120);
  f.fake.advance(300s);
  f.m->HardDropPiece();
  EXPECT_EQ(f.m->lands.size(), 3u) << "with no recent landing nothing is dropped";
  EXPECT_EQ(f.m->Speed, 0) << "301 s over three landings";
  // The landing at 301 s is now the first recent one, so it is erased together with the two before
  // it, and the list holds just the landing at 302 s.
  f.fake.advance(1s);
  f.m->HardDropPiece();
  EXPECT_EQ(f.m->lands.size(), 1u) << "old landings go with the first recent one";
  EXPECT_EQ(f.m->Speed, 0) << "a single landing keeps the value";
  f.fake.advance(1s);
  f.m->HardDropPiece();
  ASSERT_EQ(f.m->Speed, 120);
  f.m->HardDropPiece();
  EXPECT_EQ(f.m->Speed, 180) << "three landings within 1 s: 1 s / 3";
  // Reset must empty the list of landings as well as the speed. Were the old ones kept, the next
  // drop would have several to average and give a speed above 0.
  f.m->Reset();
  EXPECT_EQ(f.m->Speed, 0);
  ASSERT_TRUE(f.m->TakePiece());
  f.m->HardDropPiece();
  EXPECT_EQ(f.m->Speed, 0);
}

// Dimming subtracts 7, which takes solid cyan from 10 to ghost cyan at 3. Garbage and ghosts lie
// outside the solid range and keep their values; without that test a ghost would drop to 0 or
// below.
TEST(GameOverTest, SetGameOverDimsSolidsOnce) {
  Field f(4, 4, 2);
  f.m->M[0] = BlockSolidCyan;
  f.m->M[1] = BlockGarbage;
  f.m->M[2] = BlockGhostRed;
  f.m->Combo = 3;
  f.m->ComboEnd = f.m->now();
  f.m->SetGameOver();
  EXPECT_TRUE(f.m->GameOver);
  EXPECT_EQ(f.m->M[0], BlockGhostCyan);
  EXPECT_EQ(f.m->M[1], BlockGarbage);
  EXPECT_EQ(f.m->M[2], BlockGhostRed);
  EXPECT_EQ(f.m->Combo, 0);
  EXPECT_EQ(f.m->ComboEnd, TimePoint{});
  // Placed after the first call, so a second round of dimming would turn it into a ghost.
  f.m->M[3] = BlockSolidRed;
  f.m->SetGameOver();
  EXPECT_EQ(f.m->M[3], BlockSolidRed) << "the second call does nothing";
  f.m->Reset();
  EXPECT_FALSE(f.m->GameOver);
  EXPECT_EQ(f.m->M[0], BlockNone);
}

}  // namespace
}  // namespace brikal::mino
