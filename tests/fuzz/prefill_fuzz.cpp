// The client's "matrix" option: comma-separated column,row pairs filled with garbage in a
// real 10 x (20 + 4) playfield. Any text either names a bad token or fills only cells inside
// the grid, and the playfield still draws.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/launcher.h"
#include "fuzz_check.h"
#include "mino/test_util.h"
#include "mino/matrix.h"

using namespace brikal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string cells(reinterpret_cast<const char*>(data), size);
  mino::Matrix m(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  const int bad = client::PrefillCells(m, cells);
  const auto tokens = static_cast<int>(std::count(cells.begin(), cells.end(), ',')) + 1;
  FUZZ_CHECK(bad >= -1 && bad < tokens, "a bad token is one of the tokens");
  FUZZ_CHECK(m.M.size() == 240, "the cell count stays");
  const auto filled = std::count(m.M.begin(), m.M.end(), mino::BlockGarbage);
  FUZZ_CHECK(std::count(m.M.begin(), m.M.end(), mino::BlockNone) + filled == 240, "only garbage is filled");
  FUZZ_CHECK(bad >= 0 ? filled == 0 : filled <= tokens / 2, "each pair fills at most one cell");
  // Spaces take one byte and full blocks three; rows are joined by line feeds.
  const auto visible = std::count(m.M.begin(), m.M.begin() + 200, mino::BlockGarbage);
  FUZZ_CHECK(mino::testing::Text(m).size() == static_cast<std::size_t>(200 + 2 * visible + 19), "the rendering shows the grid");
  return 0;
}
