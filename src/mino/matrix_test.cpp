// Matrix: cells, placement, spawning, movement, rotation offsets, Replace and the
// text and JSON forms.
#include <gtest/gtest.h>

#include <functional>

#include "mino/matrix.h"
#include "mino/rules.h"
#include "mino/test_util.h"

namespace brikal::mino {
namespace {

using testing::Board;
using testing::Fill;

// The index relies on the order in which Generate lists the shapes, and operator[] does not check
// its range.
Mino shape(int index) { return Generate(4).value()[static_cast<std::size_t>(index)]; }
constexpr int kT = 0, kO = 3, kI = 6;

struct Field {
  EventQueuePtr events = std::make_shared<event::EventQueue>(100);
  event::ChangeSignalPtr draws = std::make_shared<event::ChangeSignal>();
  std::shared_ptr<Matrix> m;

  explicit Field(int64_t w = 10, int64_t h = 20, int64_t b = 4, MatrixType type = MatrixStandard)
      : m(NewMatrix(w, h, b, events, draws, type)) {}
  // A bag dealing only this shape.
  void Deal(int index) { m->AttachBag(NewBag(1, {shape(index)}, m->W)); }
  // Whether the playfield announced a change since the last call (announcements merge).
  int Draws() { return draws->Take().Has(event::Change::Playfield) ? 1 : 0; }
  int Moves() {
    int n = 0;
    while (m->Move->TryRecv()) ++n;
    return n;
  }
};

TEST(MatrixTest, NewMatrixIsEmpty) {
  Field f;
  EXPECT_EQ(f.m->M.size(), 240u);
  EXPECT_EQ(f.m->Move->Capacity(), kMoveQueueCapacity);
  EXPECT_FALSE(f.m->P);
  Matrix wire;
  EXPECT_EQ(wire.W, 0);
  EXPECT_TRUE(wire.M.empty());
  EXPECT_EQ(BlockAt(wire, 0, 0), BlockGarbage);
}

TEST(MatrixTest, CellAccess) {
  Field f;
  Matrix& m = *f.m;
  for (auto [x, y] : {std::pair<int64_t, int64_t>{-1, 0}, {10, 0}, {0, 24}, {0, -1}}) {
    SCOPED_TRACE(x * 100 + y);
    EXPECT_EQ(BlockAt(m, x, y), BlockGarbage);
    EXPECT_FALSE(SetBlock(m, x, y, BlockSolidRed));
    EXPECT_FALSE(Empty(m, {x, y}));
  }
  EXPECT_TRUE(SetBlock(m, 3, 2, BlockSolidRed));
  EXPECT_FALSE(SetBlock(m, 3, 2, BlockSolidBlue));
  EXPECT_EQ(m.M[I(3, 2, 10)], BlockSolidRed);
  EXPECT_FALSE(Empty(m, {3, 2}));
  EXPECT_EQ(BlockAt(m, 3, 2), BlockSolidRed);
}

TEST(MatrixTest, AddReportsItsErrors) {
  Field f;
  Matrix& m = *f.m;
  auto t = NewPiece(shape(kT), {});
  ASSERT_TRUE(Add(m, *t, BlockSolidMagenta, {0, 0}));
  Status again = Add(m, *t, BlockSolidMagenta, {0, 0});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "failed to add to matrix at (0,0): point (1,0) already contains \u2588");
  Status out = Add(m, *t, BlockSolidMagenta, {8, 0});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "failed to add to matrix at (8,0): point (2,0) out of bounds (10, 0)");
  EXPECT_EQ(m.M[I(9, 0, 10)], BlockSolidMagenta) << "cells before the failing one stay written";
}

TEST(MatrixTest, SpawnRows) {
  struct Case {
    const char* name;
    int shape;
    std::vector<Point> blocked;
    bool ok;
    Point at;
  } cases[] = {
      {"T empty", kT, {}, true, {4, 20}},
      {"I empty", kI, {}, true, {3, 20}},
      {"O empty", kO, {}, true, {4, 20}},
      {"row 20 blocked", kT, {{5, 20}}, true, {4, 21}},
      {"rows 20, 21 blocked", kT, {{5, 20}, {5, 21}}, true, {4, 22}},
      {"no room", kT, {{5, 20}, {5, 21}, {5, 22}}, false, {}},
      {"top row is never a spawn row", kI, {{3, 20}, {3, 21}, {3, 22}}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Field f;
    f.Deal(c.shape);
    for (Point p : c.blocked) f.m->M[I(p.X, p.Y, 10)] = BlockGarbage;
    // The earlier piece has another shape and place, so a failed take that replaced it would be
    // noticed.
    auto before = NewPiece(shape(kO), {1, 1});
    f.m->P = before;
    EXPECT_EQ(f.m->TakePiece(), c.ok);
    if (c.ok) {
      ASSERT_NE(f.m->P, before);
      EXPECT_EQ(f.m->P->Position, c.at);
      EXPECT_EQ(f.m->P->Cells, shape(c.shape));
    } else {
      EXPECT_EQ(f.m->P, before) << "a failed take keeps the previous piece";
    }
  }
}

TEST(MatrixTest, TakePieceByType) {
  Field preview(4, 2, 0, MatrixPreview);
  // A preview answers true before its bag is looked at, so true does not mean that there is now a
  // piece.
  EXPECT_TRUE(preview.m->TakePiece()) << "only standard matrixes take pieces";
  EXPECT_FALSE(preview.m->P);
  Field noBag;
  EXPECT_FALSE(noBag.m->TakePiece());
}

TEST(MatrixTest, MovesAndTheirPosts) {
  Field f;
  f.Deal(kT);
  ASSERT_TRUE(f.m->TakePiece());
  // This discards any request made so far, so the counts below belong to the moves alone.
  f.Draws();
  EXPECT_FALSE(f.m->MovePiece(0, 0));
  EXPECT_EQ(f.Draws() + f.Moves(), 0);
  EXPECT_TRUE(f.m->MovePiece(0, -1));
  EXPECT_EQ(f.m->P->Position, (Point{4, 19}));
  EXPECT_EQ(f.Moves(), 1);
  EXPECT_EQ(f.Draws(), 1);
  EXPECT_TRUE(f.m->MovePiece(-1, 0));
  // Only downward moves send a movement notice, while every successful move asks for a redraw.
  EXPECT_EQ(f.Moves(), 0);
  EXPECT_EQ(f.Draws(), 1);
  // Into the wall: refused, nothing posted.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.m->MovePiece(-1, 0));
  // Four moves to the left took the piece from column 4 to column 0, and its leftmost cell has
  // offset 0, so a fifth would put it in column -1.
  EXPECT_FALSE(f.m->MovePiece(-1, 0));
  EXPECT_EQ(f.m->P->Position, (Point{0, 19}));
}

TEST(MatrixTest, FullMoveQueueDropsNotices) {
  Field f;
  f.Deal(kI);
  ASSERT_TRUE(f.m->TakePiece());
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(f.m->MovePiece(0, -1));
  EXPECT_EQ(f.Moves(), 10);
}

TEST(MatrixTest, OperationsWithoutAPieceAnswerFalse) {
  Field f;
  EXPECT_FALSE(f.m->MovePiece(1, 0));
  EXPECT_FALSE(f.m->RotatePiece(1, RotationCW));
  f.m->LowerPiece();
  f.m->HardDropPiece();
  EXPECT_EQ(f.Draws(), 0);
}

// For each offset in turn, blocks every earlier offset with one cell and checks that the
// rotation lands at that offset: this pins the order of the offsets.
TEST(MatrixTest, RotationTriesOffsetsInOrder) {
  const Point kicks[] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {-1, -1}, {1, -1}, {-2, 0}, {2, 0}};
  // With k = 8 all eight offsets are blocked, and the rotation has to fail and leave the piece as
  // it was.
  for (std::size_t k = 0; k <= 8; ++k) {
    SCOPED_TRACE(k);
    Field f;
    const Point pos{4, 10};
    f.m->P = NewPiece(shape(kT), pos);
    const Mino turned = f.m->P->Rotate(1, RotationCW);
    auto cellsAt = [&](Point off) {
      Mino out;
      for (Point c : turned) out.push_back(Offset(Offset(pos, off), c));
      return out;
    };
    for (std::size_t j = 0; j < k && j < 8; ++j) {
      const Mino target = k < 8 ? cellsAt(kicks[k]) : Mino{};
      for (Point c : cellsAt(kicks[j])) {
        // The blocking cell must not be one that the expected offset needs, or that offset would
        // fail too. For k = 8 the target is empty, so the first cell of each offset is blocked.
        if (!target.HasPoint(c)) {
          f.m->M[I(c.X, c.Y, 10)] = BlockGarbage;
          break;
        }
      }
    }
    const bool ok = f.m->RotatePiece(1, RotationCW);
    if (k < 8) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(f.m->P->Position, Offset(pos, kicks[k]));
      EXPECT_EQ(f.m->P->Cells, turned);
      EXPECT_EQ(f.m->P->Rotation, 1);
      EXPECT_EQ(f.Moves(), 0) << "a rotation never posts a movement notice";
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(f.m->P->Position, pos);
      EXPECT_EQ(f.m->P->Cells, shape(kT));
      EXPECT_EQ(f.m->P->Rotation, 0);
    }
  }
}

TEST(MatrixTest, RotationAgainstTheLeftWallShiftsRight) {
  Field f;
  // The I stood upright in column 0: turning it back flat needs one column to its left.
  auto p = NewPiece(shape(kI), {0, 10});
  p->Cells = p->Rotate(1, RotationCCW);  // column X = 1 relative to the position
  p->ApplyRotation(1, RotationCCW);
  p->SetLocation(-1, 10);
  f.m->P = p;
  {
    MatrixLock l(*f.m);
    ASSERT_TRUE(CanAddAt(*f.m, *p, p->Position));
  }
  ASSERT_TRUE(f.m->RotatePiece(1, RotationCW));
  EXPECT_EQ(f.m->P->Rotation, 0);
  EXPECT_EQ(f.m->P->Position, (Point{0, 10}));
  for (Point c : f.m->P->Cells) EXPECT_GE(f.m->P->Position.X + c.X, 0);
}

TEST(MatrixTest, RotationWhileLandingSpendsAReset) {
  Field f;
  f.m->P = NewPiece(shape(kT), {4, 10});
  // Landing is set by hand in mid-air, so the rotation fits at the first offset and only the reset
  // count shows its effect.
  f.m->P->landing = true;
  ASSERT_TRUE(f.m->RotatePiece(1, RotationCW));
  EXPECT_EQ(f.m->P->Position, (Point{4, 10}));
  EXPECT_EQ(f.m->P->resets, 1);
}

TEST(MatrixTest, RenderShowsVisibleRowsOnly) {
  Field f(3, 2, 1);
  f.m->M[I(0, 0, 3)] = BlockGarbage;
  f.m->M[I(2, 1, 3)] = BlockGhostRed;
  f.m->M[I(1, 2, 3)] = BlockSolidRed;  // buffer row
  EXPECT_EQ(testing::Text(*f.m), "  \u2593\n\u2588  ");
}

// A matrix that keeps state only still plays: it moves without a movement queue.
TEST(MatrixTest, StateOnlyMatrixStillMoves) {
  Field f(6, 6, 4);
  f.m->KeepStateOnly();
  EXPECT_EQ(f.m->Move, nullptr);
  f.m->P = NewPiece(shape(kT), {2, 3});
  EXPECT_TRUE(f.m->MovePiece(0, -1));  // no movement notice to send
  EXPECT_EQ(f.m->P->Position, (Point{2, 2}));
}

// The copy has no sizes, as a wire copy does not, so the caller's cell count alone decides whether
// its cells are taken.
std::shared_ptr<Matrix> wireCopy(int64_t cells, bool gameOver) {
  auto c = std::make_shared<Matrix>();
  c->M.assign(static_cast<std::size_t>(cells), BlockGarbage);
  c->P = std::make_shared<Piece>();
  c->P->Position = {4, 5};
  c->P->Cells = shape(kT);
  c->P->Solid = BlockSolidMagenta;
  c->PlayerName = "bob";
  c->GarbageSent = 2;
  c->GarbageReceived = 3;
  c->Speed = 40;
  c->Combo = 9;
  c->GameOver = gameOver;
  return c;
}

TEST(MatrixTest, ReplaceRules) {
  {
    SCOPED_TRACE("live by live");
    Field f;
    // This differs from the copy's combo of 9, so a combo taken over by mistake would show.
    f.m->Combo = 1;
    f.m->Replace(*wireCopy(240, false));
    EXPECT_EQ(f.m->M[0], BlockGarbage);
    ASSERT_TRUE(f.m->P);
    EXPECT_EQ(f.m->P->Position, (Point{4, 5}));
    EXPECT_EQ(f.m->PlayerName, "bob");
    EXPECT_EQ(f.m->GarbageSent, 2);
    EXPECT_EQ(f.m->GarbageReceived, 3);
    EXPECT_EQ(f.m->Speed, 40);
    EXPECT_EQ(f.m->Combo, 1) << "combo is not taken over";
    EXPECT_FALSE(f.m->GameOver);
    EXPECT_EQ(f.Draws(), 0);
  }
  {
    SCOPED_TRACE("finished by live");
    Field f;
    f.m->SetGameOver();
    f.m->Replace(*wireCopy(240, false));
    EXPECT_EQ(f.m->M[0], BlockNone);
    EXPECT_EQ(f.m->PlayerName, "");
  }
  {
    SCOPED_TRACE("finished by finished");
    Field f;
    f.m->SetGameOver();
    f.m->Replace(*wireCopy(240, true));
    EXPECT_EQ(f.m->M[0], BlockGarbage);
    EXPECT_EQ(f.m->Speed, 40);
  }
}

// Replace takes a piece held by nobody else over in place; one that a holder (a drawing, say)
// still has is left as it was.
TEST(MatrixTest, ReplaceNeverChangesAPieceSomeoneHolds) {
  Field f;
  f.m->Replace(*wireCopy(240, false));
  const auto held = f.m->P;
  auto c = wireCopy(240, false);
  c->P->Position = {3, 6};
  f.m->Replace(*c);
  EXPECT_EQ(held->Position, (Point{4, 5}));
  ASSERT_TRUE(f.m->P);
  EXPECT_EQ(f.m->P->Position, (Point{3, 6}));

  // The piece now in place is held by the matrix alone: its lock bookkeeping must not carry
  // over to the next one.
  f.m->P->resets = 3;
  f.m->P->landing = true;
  c->P->Position = {5, 6};
  c->P->Cells = shape(kI);
  f.m->Replace(*c);
  EXPECT_EQ(f.m->P->Position, (Point{5, 6}));
  EXPECT_EQ(f.m->P->Cells, shape(kI));
  EXPECT_EQ(f.m->P->resets, 0);
  EXPECT_FALSE(f.m->P->landing);
  EXPECT_EQ(held->Position, (Point{4, 5}));

  // A matrix given its own state keeps its piece.
  MatrixUpdate own;
  {
    MatrixLock l(*f.m);
    own = Update(*f.m);
  }
  f.m->Replace(own);
  EXPECT_EQ(f.m->P->Cells, shape(kI));
}

TEST(MatrixTest, ReplaceIgnoresCellsOfTheWrongSizeAndPiecesOutsideTheGrid) {
  Field f;
  f.m->M[0] = BlockSolidRed;
  f.m->Replace(*wireCopy(2, false));
  EXPECT_EQ(f.m->M.size(), 240u);
  EXPECT_EQ(f.m->M[0], BlockSolidRed);
  EXPECT_EQ(f.m->PlayerName, "bob") << "the rest of the copy is taken";
  const auto kept = f.m->P;
  for (Point at : {Point{9, 5}, Point{4, 23}, Point{-1, 5}, Point{std::numeric_limits<int64_t>::max(), 0}}) {
    SCOPED_TRACE(at.String());
    auto c = wireCopy(240, false);
    c->P->Position = at;
    c->Speed = 77;
    f.m->Replace(*c);
    EXPECT_EQ(f.m->P, kept);
    EXPECT_EQ(f.m->Speed, 77);
    MatrixLock l(*f.m);
    EXPECT_LE(GhostPosition(*f.m, *f.m->P).Y, f.m->P->Position.Y);  // and must not stop the program
  }
  // A piece without cells far above, or one standing outside whose cells reach back in (both
  // would have the ghost walk rows that do not exist), or one with more cells than the grid.
  Mino swarm;
  for (int i = 0; i < 241; ++i) swarm.push_back({0, 0});
  for (auto shape : {Mino{}, Mino{{0, -100}, {1, -100}}, swarm}) {
    SCOPED_TRACE(shape.String());
    auto c = wireCopy(240, false);
    c->P->Cells = shape;
    c->P->Position = {0, shape.empty() ? std::numeric_limits<int64_t>::max() : shape.size() == 2 ? 105 : 0};
    f.m->Replace(*c);
    EXPECT_EQ(f.m->P, kept);
    MatrixLock l(*f.m);
    EXPECT_LE(GhostPosition(*f.m, *f.m->P).Y, f.m->P->Position.Y);
  }
}

}  // namespace
}  // namespace brikal::mino
