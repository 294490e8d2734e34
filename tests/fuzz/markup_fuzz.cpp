// Colour markup of text views: any text parses without reading outside it, and escaped text
// shows exactly as the same text without markup, in the colours it started with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "widgets/markup.h"

using namespace brikal::widgets;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Color defFg = 0x102030, defBg = 0x405060;

  Color fg = defFg, bg = defBg;
  std::vector<StyledRune> marked;
  ParseMarkup(text, true, fg, bg, defFg, defBg, marked);
  FUZZ_CHECK(marked.size() <= text.size(), "at most one rune per byte");

  Color plainFg = 1, plainBg = 2;
  std::vector<StyledRune> plain;
  ParseMarkup(text, false, plainFg, plainBg, defFg, defBg, plain);
  FUZZ_CHECK(plainFg == 1 && plainBg == 2, "text without markup keeps the colours");

  const std::string escaped = EscapeMarkup(text);
  Color escFg = 1, escBg = 2;
  std::vector<StyledRune> shown;
  ParseMarkup(escaped, true, escFg, escBg, defFg, defBg, shown);
  FUZZ_CHECK(escFg == 1 && escBg == 2, "escaped text sets no colour");
  FUZZ_CHECK(shown == plain, "escaped text shows as the text itself");
  return 0;
}
