// Which runes a cell may show: one that takes exactly one cell (as wcwidth counts it) and
// controls nothing.
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/utf8.h"
#include "widgets/screen.h"

namespace brikal::widgets {
namespace {

struct Range {
  char32_t lo, hi;
};

// Combining marks, zero-width and format characters: they would join the previous cell.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE0FFF},
};

// East Asian wide and emoji ranges: two cells on a terminal, which would shift the row.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x2E80, 0x303E},
    {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x16FE0, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

template <std::size_t N>
bool In(const Range (&table)[N], char32_t r) {
  auto it = std::upper_bound(std::begin(table), std::end(table), r,
                             [](char32_t v, const Range& g) { return v < g.lo; });
  return it != std::begin(table) && r <= std::prev(it)->hi;
}

constexpr char32_t kRunes = 0x110000;

// The runes the C library (and so ncurses and the terminal) counts as exactly one cell, read
// from wcwidth once under a UTF-8 locale; empty when the system has none.
const std::vector<bool>& OneCell() {
  static const std::vector<bool> table = [] {
    std::vector<bool> one;
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return one;
    const locale_t before = ::uselocale(utf8);  // this thread only, for the reading
    one.resize(kRunes);
    for (char32_t r = 0; r < kRunes; ++r) one[r] = ::wcwidth(static_cast<wchar_t>(r)) == 1;
    ::uselocale(before);
    ::freelocale(utf8);
    return one;
  }();
  return table;
}

}  // namespace

char32_t CellRune(char32_t r) {
  if (r < 0x7F && r >= 0x20) return r;  // the common cases first: ASCII, box drawing, blocks
  if (r >= 0x2500 && r < 0x25A0) return r;
  if (utf8::IsControl(r) || r >= kRunes || (r >= 0xD800 && r <= 0xDFFF)) return utf8::kReplacement;
  if (const std::vector<bool>& one = OneCell(); !one.empty()) return one[r] ? r : utf8::kReplacement;
  // No UTF-8 locale to ask: the ranges above, which cover the common scripts.
  if (In(kZeroWidth, r) || In(kWide, r)) return utf8::kReplacement;
  return r;
}

}  // namespace brikal::widgets
