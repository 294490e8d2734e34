// The match summary: pieces counted from the playfields a client happens to see, and the
// summary's text.
#include "game/match_summary.h"

#include <gtest/gtest.h>

#include <climits>
#include <variant>

#include "base/fake_timers.h"
#include "mino/bag.h"
#include "mino/mino.h"
#include "mino/rules.h"

namespace brikal::game {
namespace {

using namespace std::chrono_literals;

// Turns and moves the piece to where it comes to rest lowest, and drops it there: a crude
// player that clears a row now and then. The piece waits at the top meanwhile (the clock
// stands still).
void PlaceLow(mino::Matrix& m) {
  int64_t bestY = INT64_MAX, bestX = 0, bestTurns = 0;
  for (int turns = 0; turns < 4; ++turns) {
    while (m.MovePiece(-1, 0)) {
    }
    for (bool more = true; more; more = m.MovePiece(1, 0)) {
      mino::MatrixLock l(m);
      const mino::Point ghost = mino::GhostPosition(m, *m.P);
      if (ghost.Y < bestY) bestY = ghost.Y, bestX = m.P->Position.X, bestTurns = turns;
    }
    m.RotatePiece(1, mino::RotationCW);
  }
  for (int turns = 0; turns < bestTurns; ++turns) m.RotatePiece(1, mino::RotationCW);
  while (m.MovePiece(-1, 0)) {
  }
  for (;;) {
    {
      mino::MatrixLock l(m);
      if (m.P->Position.X >= bestX) break;
    }
    if (!m.MovePiece(1, 0)) break;
  }
  m.HardDropPiece();
}

// A playfield played to its top-out, looked at after every so many pieces: the count is every
// piece placed, as the cells and the rows cleared tell it (each piece brings four cells, each
// row takes ten away).
TEST(MatchTally, CountsEveryPieceHoweverFarApartTheLooks) {
  constexpr int64_t kSeed = 77;
  const auto minos = mino::Generate(4).value();
  for (int every : {1, 2, 3, 6, 10}) {
    SCOPED_TRACE("a look every " + std::to_string(every) + " pieces");
    auto events = std::make_shared<event::EventQueue>(100000);
    auto m = mino::NewMatrix(10, 20, 4, events, nullptr, mino::MatrixStandard);
    FakeTime time;
    m->SetClock(time.Clock());
    m->SetTimers(time.NewGroup());
    m->AttachBag(mino::NewBag(kSeed, minos, 10));
    ASSERT_TRUE(m->TakePiece());
    MatchTally tally;
    tally.Begin(kSeed, minos, {});
    bool over = false;
    for (int piece = 0; piece < 2000 && !over; ++piece) {
      {
        mino::MatrixLock l(*m);
        if (piece % every == 0) tally.See(3, *m);
      }
      PlaceLow(*m);
      while (auto e = events->TryRecv()) over |= std::holds_alternative<event::GameOverEvent>(*e);
    }
    ASSERT_TRUE(over);
    m->SetGameOver();  // as the client's game does on the event
    mino::MatrixLock l(*m);
    tally.See(3, *m);
    int64_t filled = 0;
    for (std::size_t i = 0; i < m->M.size(); ++i) filled += m->M[i] != mino::BlockNone;
    const int64_t placed = (filled + 10 * m->LinesCleared) / 4;
    EXPECT_GT(m->LinesCleared, 0) << "rows were cleared on the way";
    EXPECT_GT(placed, 25);
    EXPECT_EQ(tally.Pieces(3), placed);
    EXPECT_TRUE(tally.Seen(3));
    EXPECT_FALSE(tally.Seen(4));
    EXPECT_EQ(tally.Pieces(4), 0);
  }
}

TEST(MatchSummary, Lines) {
  const std::vector<PlayerFigures> players = {{"ada", 12, 30, 1, 3}, {"Bot2-hard", 3, 65, 7, 0}};
  const struct {
    const char* what;
    Duration length;
    std::string winner;
    std::vector<std::string> lines;
  } cases[] = {
      {"a match won", 65s, "ada",
       {"* Summary of the match (1m05s), won by ada:",
        "*   ada        12 rows, 30 pieces, 27 a minute, garbage sent 1, received 3",
        "*   Bot2-hard  3 rows, 65 pieces, 60 a minute, garbage sent 7, received 0"}},
      {"a tie", 45s, "Tie!",
       {"* Summary of the match (45s), a tie:",
        "*   ada        12 rows, 30 pieces, 40 a minute, garbage sent 1, received 3",
        "*   Bot2-hard  3 rows, 65 pieces, 86 a minute, garbage sent 7, received 0"}},
      {"a practice game, an hour long", 3720s, "",
       {"* Summary of the game (1h02m00s):",
        "*   ada        12 rows, 30 pieces, 0 a minute, garbage sent 1, received 3",
        "*   Bot2-hard  3 rows, 65 pieces, 1 a minute, garbage sent 7, received 0"}},
      {"no time at all", 0s, "ada",
       {"* Summary of the match (0s), won by ada:",
        "*   ada        12 rows, 30 pieces, 0 a minute, garbage sent 1, received 3",
        "*   Bot2-hard  3 rows, 65 pieces, 0 a minute, garbage sent 7, received 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SummaryLines(players, c.length, c.winner), c.lines);
  }
}

}  // namespace
}  // namespace brikal::game
