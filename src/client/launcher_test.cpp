/*
 * Checks the launcher's two free functions, PrefillCells on a real matrix and RemoveAll on a real
 * temporary directory, without starting a launcher or a server.
 */
#include "client/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mino/rules.h"

namespace brikal::client {
namespace {

TEST(Prefill, PairsFillEmptyCellsInside) {
  auto m = mino::NewMatrix(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  ASSERT_TRUE(mino::SetBlock(*m, 5, 0, mino::BlockSolidRed));
  EXPECT_EQ(PrefillCells(*m, "1,0,2,0,3"), -1);
  EXPECT_EQ(m->M[1], mino::BlockGarbage);
  EXPECT_EQ(m->M[2], mino::BlockGarbage);
  EXPECT_EQ(m->M[3], mino::BlockNone) << "a final unpaired number is ignored";
  // The pairs are, in turn, a filled cell, a column past the width of 10, a negative column, a row
  // past the 20 + 4 rows, and the last cell of the top buffer row, which alone gets filled.
  EXPECT_EQ(PrefillCells(*m, "5,0,10,0,-1,3,0,24,9,23"), -1);
  EXPECT_EQ(m->M[5], mino::BlockSolidRed) << "filled cells are skipped";
  EXPECT_EQ(m->M[static_cast<std::size_t>(mino::I(9, 23, 10))], mino::BlockGarbage) << "buffer rows count";
  int filled = 0;
  for (auto b : m->M) filled += b == mino::BlockGarbage;
  EXPECT_EQ(filled, 3);
}

TEST(Prefill, BadTokensNamed) {
  auto m = mino::NewMatrix(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  struct Case { const char* cells; int bad; };
  // Indexes count from 0 and empty tokens count too: in "1,,2" token 1 is the empty one. A space
  // before a number makes it bad.
  const Case cases[] = {{"1,x", 1}, {"a", 0}, {"1,,2", 1}, {"1, 2", 1}, {"1,2,3.5", 2}, {"0,0", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    EXPECT_EQ(PrefillCells(*m, c.cells), c.bad);
  }
  EXPECT_EQ(m->M[0], mino::BlockGarbage);
}

TEST(RemoveAll, RemovesDirectoryWithContents) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("brikal-rm-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "f") << "x";
  RemoveAll(dir.string());
  EXPECT_FALSE(std::filesystem::exists(dir));
  RemoveAll(dir.string());  // already gone: no error
  RemoveAll("");
}

}  // namespace
}  // namespace brikal::client
