// The seeded bag: cycles, look-ahead, independence of pieces and holes, and the golden
// sequences every peer must reproduce.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "mino/bag.h"

namespace brikal::mino {
namespace {

// Checks the bag through its public calls, with the seven four-cell shapes and a width of 10 in
// most cases. Fixed seeds make each run repeat exactly, so even the statistical checks cannot fail
// by chance. Shapes are compared as minos, as their text form or as one letter looked up from it.
std::vector<Mino> four() { return Generate(4).value(); }

char name(const Mino& m) {
  // The keys depend on the cell order that String prints; a shape listed in another order becomes
  // '?' and fails the golden comparison.
  static const std::map<std::string, char> names{
      {"(0,0),(1,0),(2,0),(1,1)", 'T'}, {"(0,0),(1,0),(1,1),(2,1)", 'S'}, {"(0,0),(1,0),(2,0),(0,1)", 'J'},
      {"(0,0),(1,0),(0,1),(1,1)", 'O'}, {"(1,0),(2,0),(0,1),(1,1)", 'Z'}, {"(0,0),(1,0),(2,0),(2,1)", 'L'},
      {"(0,0),(1,0),(2,0),(3,0)", 'I'}};
  auto it = names.find(m.String());
  return it == names.end() ? '?' : it->second;
}

TEST(BagTest, GoldenSequences) {
  struct Case {
    int64_t seed;
    const char* pieces;
    std::vector<int64_t> holes;
  } cases[] = {
      {1766267583000000000, "LSZOJTIJTIZSLOLSTJIOZ", {8, 1, 4, 8, 7, 8, 5, 9, 3, 2}},
      {-42, "IJSOTLZTISOJZLSJTIZOL", {6, 9, 0, 7, 5, 9, 8, 8, 5, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    auto bag = NewBag(c.seed, four(), 10);
    std::string got;
    // 21 pieces are three whole cycles of seven, so the reshuffles between cycles are covered too.
    for (int i = 0; i < 21; ++i) got += name(bag->Take());
    EXPECT_EQ(got, c.pieces);
    std::vector<int64_t> holes;
    for (int i = 0; i < 10; ++i) holes.push_back(bag->GarbageHole());
    EXPECT_EQ(holes, c.holes);
  }
}

TEST(BagTest, EveryCycleDealsEachShapeOnceAndNextMatchesTake) {
  auto bag = NewBag(7, four(), 10);
  for (int cycle = 0; cycle < 20; ++cycle) {
    std::set<std::string> seen;
    for (int k = 0; k < 7; ++k) {
      // At the start of a later cycle this sees the new order already, because the Take that dealt
      // the seventh shape reshuffled at once.
      const Mino next = bag->Next();
      const Mino taken = bag->Take();
      EXPECT_EQ(next, taken) << "cycle " << cycle << " piece " << k;
      seen.insert(taken.String());
    }
    EXPECT_EQ(seen.size(), 7u) << "cycle " << cycle;
  }
}

TEST(BagTest, PiecesAndHolesAreIndependent) {
  auto a = NewBag(99, four(), 10), b = NewBag(99, four(), 10), c = NewBag(99, four(), 10);
  for (int i = 0; i < 30; ++i) (void)b->GarbageHole();  // holes drawn do not move the pieces
  for (int i = 0; i < 30; ++i) (void)c->Take();         // pieces dealt do not move the holes
  for (int i = 0; i < 50; ++i) EXPECT_EQ(a->Take(), b->Take());
  // A fresh bag, with no piece dealt and no hole drawn, to compare with c after its 30 pieces.
  auto d = NewBag(99, four(), 10);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(d->GarbageHole(), c->GarbageHole());
}

TEST(BagTest, OtherSeedsDealOtherSequences) {
  auto a = NewBag(1, four(), 10), b = NewBag(2, four(), 10);
  std::string sa, sb;
  for (int i = 0; i < 21; ++i) sa += name(a->Take()), sb += name(b->Take());
  EXPECT_NE(sa, sb);
}

TEST(BagTest, HolesStayInRangeAndCoverIt) {
  auto bag = NewBag(5, four(), 10);
  std::set<int64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const int64_t h = bag->GarbageHole();
    ASSERT_GE(h, 0);
    ASSERT_LT(h, 10);
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 10u);
}

TEST(BagTest, OneShapeAndNoShapes) {
  // With one shape each Take ends a cycle and reshuffles a list of one, which draws no random
  // number.
  auto one = NewBag(3, {Mino{{0, 0}}}, 10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(one->Take(), (Mino{{0, 0}}));
  auto none = NewBag(3, {}, 0);
  EXPECT_TRUE(none->Take().empty());
  EXPECT_TRUE(none->Next().empty());
  EXPECT_EQ(none->GarbageHole(), 0);
}

TEST(UniformBelowTest, IsUniformEnough) {
  std::mt19937_64 g(1);
  int counts[3] = {};
  for (int i = 0; i < 30000; ++i) ++counts[UniformBelow(g, 3)];
  // 30000 draws over 3 values give 10000 each on average, with a standard deviation of about 82,
  // so 500 is a wide margin.
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
  EXPECT_EQ(UniformBelow(g, 1), 0u);
  EXPECT_EQ(UniformBelow(g, 0), 0u);
}

}  // namespace
}  // namespace brikal::mino
