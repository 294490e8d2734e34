// A playfield's JSON form: every member written as the form says, the kept text equal to a
// fresh one after every change, and cell values outside a byte relayed as they came.
#include "wire/playfield.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mino/matrix.h"
#include "mino/rules.h"
#include "mino/mino.h"

namespace brikal::wire {
namespace {

using namespace mino;

Mino shape(int index) { return Generate(4).value()[static_cast<std::size_t>(index)]; }
constexpr int kT = 0, kO = 3, kI = 6;

struct Field {
  EventQueuePtr events = std::make_shared<event::EventQueue>(100);
  std::shared_ptr<Matrix> m = NewMatrix(10, 20, 4, events, nullptr, MatrixStandard);
  // A bag dealing only this shape.
  void Deal(int index) { m->AttachBag(NewBag(1, {shape(index)}, m->W)); }
};

std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? ",0" : "0";
  return s;
}

TEST(PlayfieldTest, JsonForm) {
  Field f;
  std::string out;
  out = PlayfieldJSON(*f.m);
  EXPECT_EQ(out, "{\"M\":[" + zeros(240) + "],\"P\":null}");

  f.Deal(kT);
  ASSERT_TRUE(f.m->TakePiece());
  out = PlayfieldJSON(*f.m);
  EXPECT_EQ(out, "{\"M\":[" + zeros(240) +
                     "],\"P\":{\"pp\":{\"X\":4,\"Y\":20},\"pm\":[{\"X\":1,\"Y\":0},{\"X\":2,\"Y\":0},"
                     "{\"X\":1,\"Y\":1},{\"X\":0,\"Y\":0}],\"pg\":6,\"ps\":13}}");

  Matrix m;
  m.M = {BlockNone, BlockSolidRed};
  m.P = std::make_shared<Piece>();
  m.P->Rotation = 3;
  m.PlayerName = "a\"<b>";
  m.Type = MatrixCustom;
  m.Combo = 2;
  m.LinesCleared = 3;
  m.GarbageSent = -4;
  m.GarbageReceived = 5;
  m.Speed = 6;
  m.GameOver = true;
  out = "x";
  {
    MatrixLock l(m);
    AppendPlayfield(m, out);
  }
  EXPECT_EQ(out,
            "x{\"M\":[0,11],\"P\":{\"pp\":{\"X\":0,\"Y\":0},\"pr\":3},\"pn\":\"a\\\"\\u003cb\\u003e\","
            "\"ty\":2,\"mc\":2,\"lc\":3,\"gs\":-4,\"gr\":5,\"sp\":6,\"go\":true}");
}

// The kept text is the JSON form after every change, made through any of the matrix's
// operations or straight to its cells: the cells' part is written again exactly when the cells
// changed, and an encoder keeping the whole text by Revision never shows a stale one.
TEST(PlayfieldTest, KeptTextFollowsEveryChange) {
  Field f;
  Matrix& m = *f.m;
  TimePoint now{};
  m.SetClock([&] { return now; });
  f.Deal(kI);
  ASSERT_TRUE(m.TakePiece());
  // Solid cells without a full row, as a peer sends them.
  std::vector<Block> solid(240, BlockSolidBlue);
  for (std::size_t i = 0; i < solid.size(); i += 3) solid[i] = BlockNone;
  Matrix other(10, 20, 4, nullptr, nullptr, MatrixStandard);
  {
    MatrixLock l(other);
    mino::SetBlock(other, 4, 0, BlockSolidGreen);
  }
  // The text stands after other bytes, as in a pass's line; the one before stays as it was
  // until the new one is written, as a pass keeps its last lines.
  std::string line;
  KeptPlayfield kept;
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"first", [] {}},
      {"piece moved", [&] { m.MovePiece(1, 0); }},
      {"piece turned", [&] { m.RotatePiece(1, 1); }},
      {"piece lowered", [&] { m.LowerPiece(); }},
      {"counters", [&] { MatrixLock l(m); m.GarbageSent = 12, m.PlayerName = "ann", ++m.Version; }},
      {"cell set", [&] { MatrixLock l(m); mino::SetBlock(m, 0, 0, BlockGarbage); }},
      {"cell written in place", [&] { MatrixLock l(m); m.M[I(1, 0, 10)] = BlockSolidRed; }},
      {"piece added", [&] { ASSERT_TRUE(mino::Add(m, *NewPiece(shape(kO), {}), BlockSolidYellow, {4, 5})); }},
      {"landed", [&] { m.HardDropPiece(); }},
      {"garbage pending", [&] { m.AddPendingGarbage(1); }},
      {"garbage risen", [&] {
         now += m.timing().garbageDelay;
         m.ReceiveGarbage();
       }},
      {"garbage added", [&] { MatrixLock l(m); mino::addGarbage(m, 2); }},
      {"copy with other cells", [&] { m.Replace(MatrixUpdate{solid, nullptr, "bo", 1, 2, 3, false}); }},
      {"copy with the same cells", [&] { m.Replace(MatrixUpdate{solid, nullptr, "bob", 1, 2, 3, false}); }},
      {"game over", [&] { m.SetGameOver(); }},
      {"reset", [&] { m.Reset(); }},
      {"copy of a matrix", [&] { m.Replace(other); }},
      {"row filled in place", [&] {
         MatrixLock l(m);
         for (int64_t x = 0; x < 10; ++x) m.M[I(x, 0, 10)] = BlockGarbage;
       }},
      {"row cleared", [&] { mino::ClearFilled(m); }},
      {"cleared", [&] { mino::Clear(m); }},
  };
  uint64_t revision = 0;
  for (const auto& [name, change] : steps) {
    SCOPED_TRACE(name);
    const std::string last = line;
    const std::string_view before = last.empty() ? std::string_view() : std::string_view(last).substr(1);
    uint64_t cellsBefore = 0;
    {
      MatrixLock l(m);
      cellsBefore = m.M.Writes();
    }
    change();
    std::string fresh;
    MatrixLock l(m);
    AppendPlayfield(m, fresh);
    line = "x";
    kept.Append(m, before, line);
    EXPECT_EQ(std::string_view(line).substr(1), fresh);
    if (before.empty()) {
      revision = mino::Revision(m);
      continue;
    }
    const bool cellsSame = fresh.substr(0, fresh.find(",\"P\":")) == before.substr(0, before.find(",\"P\":"));
    EXPECT_EQ(m.M.Writes() == cellsBefore, cellsSame) << "the cells' count moves with the cells";
    if (mino::Revision(m) == revision) {
      EXPECT_EQ(fresh, before) << "an unchanged revision, a changed text";
    }
    revision = mino::Revision(m);
  }
}

// A peer's odd cell values are relayed as they came: the server's copy of a playfield
// keeps them through Replace and writes them again.
TEST(PlayfieldTest, RelaysCellValuesOutsideAByte) {
  Matrix field(3, 1, 0, nullptr, nullptr, MatrixStandard);
  field.KeepStateOnly();
  const std::vector<Block> cells = {static_cast<Block>(-1), static_cast<Block>(16),
                                    static_cast<Block>(std::numeric_limits<int64_t>::max())};
  MatrixUpdate update;
  update.M = cells;
  field.Replace(update);
  const std::string text = PlayfieldJSON(field);
  EXPECT_EQ(text.substr(0, 31), "{\"M\":[-1,16,9223372036854775807");
  Matrix copy(3, 1, 0, nullptr, nullptr, MatrixStandard);
  copy.Replace(field);
  MatrixLock lock(copy);
  EXPECT_TRUE(copy.M == std::span<const Block>(cells));
}

}  // namespace
}  // namespace brikal::wire
