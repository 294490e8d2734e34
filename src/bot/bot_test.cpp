// The bot's choices on boards drawn as text, and its presses played on the game's own
// playfield.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/fake_timers.h"
#include "bot/bot.h"
#include "bot/test_util.h"
#include "game/player.h"
#include "mino/bag.h"
#include "mino/matrix.h"
#include "mino/rules.h"

namespace brikal::bot {
namespace {

using testing::Picture;
using testing::Shape;
using testing::Text;

constexpr Level kLevels[] = {Level::Easy, Level::Normal, Level::Hard};

// The level's search and evaluation without its mistakes.
Bot careful(Level level) {
  LevelSettings s = Settings(level);
  s.mistakePercent = 0;
  return Bot(s, 1);
}

struct Case {
  const char* name;
  std::vector<std::string> board;
  char piece;
  std::vector<std::string> after;  // what the chosen placement leaves
};

TEST(BotTest, TakesTheObviousPlacement) {
  const Case cases[] = {
      {"fills the hole", {"####.#####"}, 'T', {"...###...."}},
      {"fills a notch three rows deep", {"#..#######", "##.#######", "##.#######"}, 'L', {}},
      // Lying flat on the left would clear the top row alone.
      {"prefers a 4-row clear", {"....######", ".#########", ".#########", ".#########", ".#########"}, 'I',
       {"....######"}},
  };
  for (Level level : kLevels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Settings(level).name) + ": " + c.name);
      Bot bot = careful(level);
      const Board b = Text(c.board);
      const auto plan = bot.Choose(b, Shape(c.piece), Shape('O'), 0);
      ASSERT_TRUE(plan);
      EXPECT_EQ(Picture(Land(b, plan->placement).after), c.after);
    }
  }
}

// A bot's name passes the server's name cleaning unchanged, and tells its number and level.
TEST(BotTest, NamesTravelAsTheyAre) {
  EXPECT_EQ(BotName(1, Level::Easy), "Bot1-easy");
  EXPECT_EQ(BotName(2, Level::Normal), "Bot2-norm");
  EXPECT_EQ(BotName(30, Level::Hard), "Bot30-hard");
  for (int n = 1; n <= 99; ++n) {
    for (Level level : kLevels) {
      const std::string name = BotName(n, level);
      EXPECT_EQ(game::Nickname(name), name);
    }
  }
}

// Easy now and then takes one of its next-best placements; the other levels never do.
TEST(BotTest, OnlyEasyErs) {
  const Board b = Text({"#...######", "##.#######"});
  for (Level level : kLevels) {
    SCOPED_TRACE(Settings(level).name);
    const auto best = careful(level).Choose(b, Shape('J'), Shape('O'), 0);
    ASSERT_TRUE(best);
    Bot bot(level, 5);
    int other = 0;
    const int choices = level == Level::Easy ? 1000 : 100;
    for (int i = 0; i < choices; ++i) {
      const auto plan = bot.Choose(b, Shape('J'), Shape('O'), 0);
      ASSERT_TRUE(plan);
      other += plan->actions != best->actions;
    }
    if (level == Level::Easy) {
      EXPECT_GT(other, 30) << other;  // one choice in ten, two in three of those not the best
      EXPECT_LT(other, 120) << other;
    } else {
      EXPECT_EQ(other, 0);
    }
  }
}

// A piece that cannot stand where it is said to be (on filled cells, off the board, or a
// shape wider than the board) has no plan.
TEST(BotTest, NoPlanWhereThePieceCannotStand) {
  Bot bot(Level::Normal, 1);
  const Board b = Text({"##########"});
  const std::array<int, 2> nowhere[] = {{3, 0}, {-1, 10}, {9, 10}, {1 << 30, 10}, {4, -(1 << 30)}};
  for (const auto& at : nowhere) {
    EXPECT_FALSE(bot.Choose(b, Shape('T'), Shape('O'), 0, at)) << at[0] << "," << at[1];
  }
  EXPECT_TRUE(bot.Choose(b, Shape('T'), Shape('O'), 0, std::array<int, 2>{3, 1}));
  const mino::Mino wide{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}};
  EXPECT_FALSE(bot.Choose(Board(), wide, Shape('O'), 0));
}

// With an O first and the I after it, the O goes on the stack and the I takes the four rows.
TEST(BotTest, KeepsAWellForTheIThatComes) {
  const Board start = Text({"#########.", "#########.", "#########.", "#########."});
  for (Level level : kLevels) {
    SCOPED_TRACE(Settings(level).name);
    Bot bot = careful(level);
    const auto first = bot.Choose(start, Shape('O'), Shape('I'), 0);
    ASSERT_TRUE(first);
    const Board middle = Land(start, first->placement).after;
    for (int y = 0; y < middle.Rows(); ++y) EXPECT_FALSE(middle.Filled(9, y)) << "row " << y;
    const auto second = bot.Choose(middle, Shape('I'), Shape('T'), 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->lines, 4);
    EXPECT_EQ(Picture(Land(middle, second->placement).after).size(), 2u) << "only the O is left";
  }
}

Board boardOf(mino::Matrix& m) {
  mino::MatrixLock lock(m);
  const std::vector<mino::Block> cells(m.M.begin(), m.M.end());
  return Board::FromCells(cells, 10, 20, 4);
}

// Presses the plan's actions on the playfield; the turns that needed a kick.
int press(mino::Matrix& m, const Plan& plan) {
  int kicks = 0;
  for (Action a : plan.actions) {
    const mino::Point before = [&] {
      mino::MatrixLock lock(m);
      return m.P->Position;
    }();
    switch (a) {
      case Action::RotateCW: EXPECT_TRUE(m.RotatePiece(1, mino::RotationCW)); break;
      case Action::RotateCCW: EXPECT_TRUE(m.RotatePiece(1, mino::RotationCCW)); break;
      case Action::MoveLeft: EXPECT_TRUE(m.MovePiece(-1, 0)); break;
      case Action::MoveRight: EXPECT_TRUE(m.MovePiece(1, 0)); break;
      case Action::SoftDrop: EXPECT_TRUE(m.MovePiece(0, -1)); break;
      case Action::HardDrop: {
        {
          mino::MatrixLock lock(m);
          const auto soft = std::count(plan.actions.begin(), plan.actions.end(), Action::SoftDrop);
          EXPECT_EQ(m.P->Position, (mino::Point{plan.placement.x, plan.placement.turnedY - soft}));
          EXPECT_EQ(m.P->Rotation, plan.placement.rotation);
        }
        m.HardDropPiece();
        continue;
      }
    }
    mino::MatrixLock lock(m);
    const bool turn = a == Action::RotateCW || a == Action::RotateCCW;
    if (turn && m.P->Position != before) ++kicks;
  }
  return kicks;
}

// Pieces dealt by the game's bag into the game's playfield, with a garbage row rising under
// every third one, each moved by pressing the bot's actions (no gravity; the lock delay
// waits while it presses): the playfield ends up with the board the bot planned, piece
// after piece, and the match ends when the bot says it does.
TEST(BotTest, PressesReachThePlannedPlacement) {
  constexpr int64_t kSeed = 42;
  const auto shapes = mino::Generate(4).value();
  int kicks = 0;
  for (Level level : kLevels) {
    SCOPED_TRACE(Settings(level).name);
    auto events = std::make_shared<event::EventQueue>(1000);
    auto m = mino::NewMatrix(10, 20, 4, events, nullptr, mino::MatrixStandard);
    FakeTime time;  // stands still: a piece that comes to rest waits for the bot's hard drop
    m->SetClock(time.Clock());
    m->SetTimers(time.NewGroup());
    m->AttachBag(mino::NewBag(kSeed, shapes, 10));
    ASSERT_TRUE(m->TakePiece());
    auto deal = mino::NewBag(kSeed, shapes, 10);  // the same pieces, for the bot's eyes
    Bot bot(level, 3);
    for (int piece = 0; piece < 400; ++piece) {
      SCOPED_TRACE("piece " + std::to_string(piece));
      std::array<int, 2> from{};
      {
        mino::MatrixLock lock(*m);
        if (piece % 3 == 2 && !mino::addGarbage(*m, 1)) break;  // the garbage row pushed the stack out
        from = {static_cast<int>(m->P->Position.X), static_cast<int>(m->P->Position.Y)};
      }
      const Board before = boardOf(*m);
      const mino::Mino current = deal->Take();
      const auto plan = bot.Choose(before, current, deal->Next(), 0, from);
      ASSERT_TRUE(plan);
      kicks += press(*m, *plan);
      const Board planned = Land(before, plan->placement).after;
      ASSERT_EQ(Picture(boardOf(*m)), Picture(planned));
      int gameOvers = 0;
      while (auto e = events->TryRecv()) gameOvers += std::holds_alternative<event::GameOverEvent>(*e);
      const bool over = !Shape::Make(deal->Next(), 10)->SpawnAt(planned);
      ASSERT_EQ(gameOvers, over ? 1 : 0) << "the next piece has no room exactly when the game says so";
      if (over) break;
    }
  }
  EXPECT_GT(kicks, 0) << "some turns needed an offset";
}

}  // namespace
}  // namespace brikal::bot
