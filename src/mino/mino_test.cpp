// Geometry of points and minos, and the generated shape lists.
#include <gtest/gtest.h>

#include <set>

#include "mino/mino.h"

namespace brikal::mino {
namespace {

// Pins down the point rotations, the mino operations built on them and the lists Generate returns.
// Minos are mostly compared with ==, which is vector equality and therefore checks the cell order
// too; comparisons through String or Equal ignore that order. The expected rotations follow from Y
// pointing up, with Rotate90 turning clockwise.
TEST(PointTest, RotationsReflectionAndText) {
  const Point p{3, -1};
  EXPECT_EQ(p.Rotate90(), (Point{-1, -3}));
  EXPECT_EQ(p.Rotate180(), (Point{-3, 1}));
  EXPECT_EQ(p.Rotate270(), (Point{1, 3}));
  EXPECT_EQ(p.Reflect(), (Point{-3, -1}));
  EXPECT_EQ(p.String(), "(3,-1)");
  // The order is left, below, right, above; newPoints and newMinos inherit it.
  EXPECT_EQ(p.Neighborhood(), (Mino{{2, -1}, {3, -2}, {4, -1}, {3, 0}}));
}

// Deliberately unsorted cells, so a method that reordered its own mino would be noticed.
const Mino kT{{1, 0}, {2, 0}, {1, 1}, {0, 0}};

TEST(MinoTest, TextFormsAndSize) {
  EXPECT_EQ(kT.String(), "(0,0),(1,0),(2,0),(1,1)");
  EXPECT_EQ(kT.Render(), " X\nXXX\n");
  EXPECT_EQ(kT, (Mino{{1, 0}, {2, 0}, {1, 1}, {0, 0}})) << "String sorts a copy";
  EXPECT_EQ(kT.Size(), (std::pair<int64_t, int64_t>{3, 2}));
  EXPECT_EQ(Mino{}.Size(), (std::pair<int64_t, int64_t>{1, 1}));
  EXPECT_EQ(Mino{}.String(), "");
  EXPECT_EQ((Mino{{-3, -2}}.Size()), (std::pair<int64_t, int64_t>{1, 1}));
}

TEST(MinoTest, OriginKeepsOrder) {
  EXPECT_EQ((Mino{{5, 3}, {4, 4}, {6, 3}}.Origin()), (Mino{{1, 0}, {0, 1}, {2, 0}}));
  // The two minima come from different cells: X -2 from the first and Y -1 from the second, so
  // (-2,1) becomes (0,2).
  EXPECT_EQ((Mino{{-2, 1}, {-1, -1}}.Origin()), (Mino{{0, 2}, {1, 0}}));
}

TEST(MinoTest, EqualIgnoresOrderNotCount) {
  EXPECT_TRUE(kT.Equal(Mino{{0, 0}, {1, 1}, {2, 0}, {1, 0}}));
  EXPECT_FALSE(kT.Equal(Mino{{0, 0}, {1, 1}, {2, 0}}));
  // The counts match here, so only the missing (3,0) makes the result false.
  EXPECT_FALSE(kT.Equal(Mino{{0, 0}, {1, 1}, {2, 0}, {3, 0}}));
}

TEST(MinoTest, VariationsAreThreeRotationsInOrder) {
  const Mino m{{1, 0}, {0, 2}};
  const auto v = m.Variations();
  ASSERT_EQ(v.size(), 3u);
  // Rotate90 takes (x,y) to (y,-x): (1,0) becomes (0,-1) and (0,2) becomes (2,0).
  EXPECT_EQ(v[0], (Mino{{0, -1}, {2, 0}}));
  EXPECT_EQ(v[1], (Mino{{-1, 0}, {0, -2}}));
  EXPECT_EQ(v[2], (Mino{{0, 1}, {-2, 0}}));
}

// Expected cells may be negative because Flatten turns without shifting. In the left case the
// counts are bottom 1, left 3, top 2, and Rotate270 takes (1,2) to (-2,1).
TEST(MinoTest, FlattenPrefersBottomThenLeftThenTop) {
  struct Case {
    const char* name;
    Mino in;
    Mino out;
  } cases[] = {
      // Longest side at the left column: turned so it lies at the bottom.
      {"left", {{0, 0}, {0, 1}, {0, 2}, {1, 2}}, {{0, 0}, {-1, 0}, {-2, 0}, {-2, 1}}},
      // Top row longer than bottom: turned upside down.
      {"top", {{1, 0}, {0, 1}, {1, 1}, {2, 1}}, {{-1, 0}, {0, -1}, {-1, -1}, {-2, -1}}},
      // Right-hand column is the longest but never a candidate: the bottom row (2) wins.
      {"right", {{0, 0}, {1, 0}, {1, 1}, {1, 2}}, {{0, 0}, {1, 0}, {1, 1}, {1, 2}}},
      // Bottom and left tie: unchanged.
      {"tie", {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.in.Flatten(), c.out);
  }
}

TEST(MinoTest, CanonicalIdentifiesTheShape) {
  EXPECT_EQ((Mino{{0, 0}, {0, 1}, {0, 2}, {0, 3}}.Canonical().String()), "(0,0),(1,0),(2,0),(3,0)");
  Mino t = kT;
  for (int turn = 0; turn < 4; ++turn) {
    Mino shifted;
    // The offset moves the shape off the origin, so each pass varies both position and orientation
    // while the expected text stays the same.
    for (const Point& p : t) shifted.push_back({p.X + 7, p.Y - 5});
    SCOPED_TRACE(turn);
    EXPECT_EQ(shifted.Canonical().String(), "(0,0),(1,0),(2,0),(1,1)");
    // Index 0 is the Rotate90 result, so each pass adds one clockwise quarter turn.
    t = t.Variations()[0];
  }
}

TEST(MinoTest, NewPointsKeepDuplicates) {
  const Mino domino{{0, 0}, {1, 0}};
  // The first cell gives left, below and above, since its right neighbour is occupied; the second
  // gives below, right and above.
  EXPECT_EQ(domino.newPoints(), (Mino{{-1, 0}, {0, -1}, {0, 1}, {1, -1}, {2, 0}, {1, 1}}));
  const Mino corner{{0, 0}, {1, 0}, {0, 1}};
  int seen = 0;
  for (const Point& p : corner.newPoints()) seen += p == Point{1, 1};
  // (1,1) is above (1,0) and also right of (0,1), so it is reported once for each.
  EXPECT_EQ(seen, 2);
}

TEST(GenerateTest, Counts) {
  // Mirror images count separately: rank 4 has 7 shapes because S and Z, and J and L, are
  // distinct. Rank 0 succeeds with an empty list.
  const int counts[] = {0, 1, 1, 2, 7, 18, 60, 196};
  for (int rank = 0; rank <= 7; ++rank) {
    SCOPED_TRACE(rank);
    auto r = Generate(rank);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), static_cast<std::size_t>(counts[rank]));
  }
  auto bad = Generate(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "invalid rank");
}

TEST(GenerateTest, SmallRanksInOrder) {
  EXPECT_EQ(Generate(1).value(), (std::vector<Mino>{Mino{{0, 0}}}));
  // newMinos on a single cell starts with the left neighbour, which after canonicalising is stored
  // as (1,0) before (0,0).
  EXPECT_EQ(Generate(2).value(), (std::vector<Mino>{Mino{{1, 0}, {0, 0}}}));
  const auto three = Generate(3).value();
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0].String(), "(0,0),(1,0),(0,1)");
  EXPECT_EQ(three[1].String(), "(0,0),(1,0),(2,0)");
}

// The list order is not alphabetical, and both it and the stored cell order are fixed here.
TEST(GenerateTest, RankFourOrderAndStoredCells) {
  const std::vector<std::pair<std::string, Mino>> want{
      {"(0,0),(1,0),(2,0),(1,1)", {{1, 0}, {2, 0}, {1, 1}, {0, 0}}},  // T
      {"(0,0),(1,0),(1,1),(2,1)", {{1, 1}, {1, 0}, {2, 1}, {0, 0}}},  // S
      {"(0,0),(1,0),(2,0),(0,1)", {{0, 0}, {1, 0}, {0, 1}, {2, 0}}},  // J
      {"(0,0),(1,0),(0,1),(1,1)", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},  // O
      {"(1,0),(2,0),(0,1),(1,1)", {{1, 0}, {2, 0}, {1, 1}, {0, 1}}},  // Z
      {"(0,0),(1,0),(2,0),(2,1)", {{2, 0}, {2, 1}, {1, 0}, {0, 0}}},  // L
      {"(0,0),(1,0),(2,0),(3,0)", {{2, 0}, {1, 0}, {3, 0}, {0, 0}}},  // I
  };
  const auto got = Generate(4).value();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(got[i].String(), want[i].first);
    EXPECT_EQ(got[i], want[i].second);
  }
}

TEST(GenerateTest, EveryShapeIsCanonicalAndDistinct) {
  const auto five = Generate(5).value();
  std::set<std::string> texts;
  for (const Mino& m : five) {
    // Canonicalising again must leave even the cell order alone.
    EXPECT_EQ(m.Canonical(), m) << m.String();
    texts.insert(m.String());
  }
  // Equal shapes share one text, so a duplicate would make the set smaller than the list.
  EXPECT_EQ(texts.size(), five.size());
}

}  // namespace
}  // namespace brikal::mino
