// Which runes a cell may show: one that takes exactly one cell and controls nothing.
#include <locale.h>
#include <utf8proc.h>
#include <wchar.h>

#include <vector>

#include "base/utf8.h"
#include "widgets/screen.h"

namespace brikal::widgets {
namespace {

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

// Controls, surrogates and runes past Unicode's last: never a cell of their own.
bool NeverShown(char32_t r) { return utf8::IsControl(r) || r >= kRunes || (r >= 0xD800 && r <= 0xDFFF); }

}  // namespace

char32_t CellRuneByUnicode(char32_t r) {
  if (NeverShown(r)) return utf8::kReplacement;
  // Combining marks, zero-width and format runes (width 0) would join the previous cell;
  // East Asian wide runes and emoji (width 2) would shift the row.
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(r)) == 1 ? r : utf8::kReplacement;
}

char32_t CellRune(char32_t r) {
  if (r < 0x7F && r >= 0x20) return r;  // the common cases first: ASCII, box drawing, blocks
  if (r >= 0x2500 && r < 0x25A0) return r;
  if (NeverShown(r)) return utf8::kReplacement;
  if (const std::vector<bool>& one = OneCell(); !one.empty()) return one[r] ? r : utf8::kReplacement;
  return CellRuneByUnicode(r);
}

}  // namespace brikal::widgets
