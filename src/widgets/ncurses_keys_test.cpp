// The ncursesw backend's translation of what the terminal library reports into key codes.
#include "widgets/ncurses_keys.h"

#include <gtest/gtest.h>

// Constants only; last, and without the function-like macros that clash with C++ names.
#define NCURSES_WIDECHAR 1
// Has to stand before the include, since the header reads it while it is being processed.
#define NCURSES_NOMACROS 1
#include <ncurses.h>

namespace brikal::widgets {
namespace {

// Ch stands for a character that was read and Code for a key code. The name matters for codes the
// terminal defines itself.
RawKey Ch(std::uint32_t c) { return RawKey{false, c, {}}; }
RawKey Code(int c, std::string name = {}) { return RawKey{true, static_cast<std::uint32_t>(c), std::move(name)}; }
Event K(KeyEvent k) { return Event::OfKey(k); }

// Turns events into text so that lists can be compared and a mismatch is readable: a lone Escape
// becomes "27/27/0 ". A resize is written without its size, so the size is not compared.
std::string Show(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    if (e.kind == EventKind::Resize) {
      out += "resize ";
      continue;
    }
    out += std::to_string(e.key.key) + "/" + std::to_string(static_cast<std::uint32_t>(e.key.rune)) +
           "/" + std::to_string(e.key.mods) + " ";
  }
  return out;
}

TEST(NcursesKeys, Translation) {
  struct Case {
    const char* name;
    std::vector<RawKey> raw;
    // Some rows give plain numbers instead of named keys, which also pins the values of the key
    // constants, such as 257 for Up and 278 for Shift+Tab.
    std::vector<Event> want;
  } cases[] = {
      {"character", {Ch('a')}, {K(RuneKey(U'a'))}},
      {"non-ascii character", {Ch(0x263A)}, {K(RuneKey(U'☺'))}},
      {"ctrl+c in raw mode", {Ch(3)}, {K(KeyEvent{3, 3, ModCtrl})}},
      {"enter with nonl", {Ch(13)}, {K(KeyEvent{13, 13, 0})}},
      {"keypad enter", {Code(KEY_ENTER)}, {K(NamedKey(KeyEnter))}},
      {"tab", {Ch(9)}, {K(KeyEvent{9, 9, 0})}},
      {"shift+tab", {Code(KEY_BTAB)}, {K(KeyEvent{278, 0, 0})}},
      {"escape alone", {Ch(27)}, {K(KeyEvent{27, 27, 0})}},
      {"alt+x", {Ch(27), Ch('x')}, {K(RuneKey(U'x', ModAlt))}},
      {"alt+left", {Ch(27), Code(KEY_LEFT)}, {K(NamedKey(KeyLeft, ModAlt))}},
      {"escape escape", {Ch(27), Ch(27)}, {K(NamedKey(KeyEscape)), K(NamedKey(KeyEscape))}},
      {"escape then alt+a", {Ch(27), Ch(27), Ch('a')}, {K(NamedKey(KeyEscape)), K(RuneKey(U'a', ModAlt))}},
      {"arrows", {Code(KEY_UP), Code(KEY_DOWN), Code(KEY_RIGHT), Code(KEY_LEFT)},
       {K(KeyEvent{257, 0, 0}), K(KeyEvent{258, 0, 0}), K(KeyEvent{259, 0, 0}), K(KeyEvent{260, 0, 0})}},
      {"pages", {Code(KEY_PPAGE), Code(KEY_NPAGE)}, {K(KeyEvent{266, 0, 0}), K(KeyEvent{267, 0, 0})}},
      {"home end insert delete", {Code(KEY_HOME), Code(KEY_END), Code(KEY_IC), Code(KEY_DC)},
       {K(NamedKey(KeyHome)), K(NamedKey(KeyEnd)), K(NamedKey(KeyInsert)), K(NamedKey(KeyDelete))}},
      {"backspace forms", {Code(KEY_BACKSPACE), Ch(127), Ch(8)},
       {K(KeyEvent{127, 127, 0}), K(KeyEvent{127, 127, 0}), K(KeyEvent{8, 8, 0})}},
      {"function keys", {Code(KEY_F(1)), Code(KEY_F(12)), Code(KEY_F(13))},
       {K(NamedKey(KeyF1)), K(NamedKey(KeyF12)), K(NamedKey(KeyF1, ModShift))}},
      {"shifted keys", {Code(KEY_SLEFT), Code(KEY_SR)},
       {K(NamedKey(KeyLeft, ModShift)), K(NamedKey(KeyUp, ModShift))}},
      {"terminal-defined modified keys", {Code(KEY_MAX + 7, "kLFT5"), Code(KEY_MAX + 9, "kUP3"), Code(KEY_MAX + 11, "kDC6")},
       {K(NamedKey(KeyLeft, ModCtrl)), K(NamedKey(KeyUp, ModAlt)), K(NamedKey(KeyDelete, ModCtrl | ModShift))}},
      {"resize", {Code(KEY_RESIZE)}, {Event::OfResize(0, 0)}},
      {"cursor keys in normal mode", {Ch(27), Ch('['), Ch('A'), Ch(27), Ch('O'), Ch('D'), Ch(27), Ch('['), Ch('Z')},
       {K(NamedKey(KeyUp)), K(NamedKey(KeyLeft)), K(NamedKey(KeyBacktab))}},
      {"alt+[ then another key", {Ch(27), Ch('['), Code(KEY_UP)}, {K(RuneKey(U'[', ModAlt)), K(NamedKey(KeyUp))}},
      {"alt+up from rxvt", {Ch(27), Ch(27), Ch('['), Ch('A')}, {K(NamedKey(KeyUp, ModAlt))}},
      {"modified and numbered keys", {Ch(27), Ch('['), Ch('1'), Ch(';'), Ch('5'), Ch('A'), Ch(27), Ch('['), Ch('3'), Ch('~'),
                                      Ch(27), Ch('['), Ch('1'), Ch('1'), Ch('~'), Ch(27), Ch('O'), Ch('P')},
       {K(NamedKey(KeyUp, ModCtrl)), K(NamedKey(KeyDelete)), K(NamedKey(KeyF1)), K(NamedKey(KeyF1))}},
      // Replies to queries are read whole and never become typed text.
      {"device attributes reply", {Ch('a'), Ch(27), Ch('['), Ch('?'), Ch('1'), Ch(';'), Ch('2'), Ch('c'), Ch('b')},
       {K(RuneKey(U'a')), K(RuneKey(U'b'))}},
      {"colour reply", {Ch(27), Ch(']'), Ch('1'), Ch('1'), Ch(';'), Ch('r'), Ch('g'), Ch('b'), Ch(7), Ch(27), Ch('P'),
                        Ch('x'), Ch(27), Ch('\\'), Ch('c')},
       {K(RuneKey(U'c'))}},
      {"escape before a reply", {Ch(27), Ch(27), Ch('['), Ch('?'), Ch('6'), Ch('c')}, {K(NamedKey(KeyEscape))}},
      {"ignored keys", {Code(KEY_MOUSE), Code(KEY_B2), Code(KEY_MAX + 3, "kxIN")}, {}},
      {"other control keys", {Ch(1), Ch(26), Ch(0)},
       {K(KeyEvent{1, 1, ModCtrl}), K(KeyEvent{26, 26, ModCtrl}), K(KeyEvent{0, 0, ModCtrl})}},
  };
  for (const Case& c : cases) {
    // TranslateKeys runs here without a kept count, so even an Escape at the end is translated at
    // once. Two Escapes before a plain letter give Escape and then Alt with that letter, but
    // before a whole cursor sequence they give one key with Alt.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(TranslateKeys(c.raw)), Show(c.want));
  }
}

// A read that ends inside a sequence leaves it for the next read; once the terminal has sent
// nothing more for the escape delay, what is left is taken as it stands.
TEST(NcursesKeys, SequencesSplitAcrossReads) {
  struct Case {
    const char* name;
    std::vector<RawKey> raw;
    // Counts raw keys from the end, not events: of x, Escape, ] and 1 the last three wait and x is
    // translated.
    std::size_t kept;
    std::vector<Event> before;  // translated at once; the kept rest waits
  } cases[] = {
      {"escape at the end", {Ch('a'), Ch(27)}, 1, {K(RuneKey(U'a'))}},
      {"inside a CSI", {Ch(27), Ch('['), Ch('1'), Ch(';')}, 4, {}},
      {"alt and half a key", {Ch(27), Ch(27), Ch('[')}, 3, {}},
      {"inside a string", {Ch('x'), Ch(27), Ch(']'), Ch('1')}, 3, {K(RuneKey(U'x'))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects 99, so a call that forgets to set the count is noticed.
    std::size_t kept = 99;
    EXPECT_EQ(Show(TranslateKeys(c.raw, &kept)), Show(c.before));
    // Has to stop the test on failure, because the count is used next to step back from the end of
    // raw, and one that is too large would point before its beginning.
    ASSERT_EQ(kept, c.kept);
    // Nothing more came: the rest taken as it stands gives what one read without waiting would.
    const std::vector<RawKey> tail(c.raw.end() - static_cast<std::ptrdiff_t>(kept), c.raw.end());
    // Show ends every event with a space, so the texts of two calls can be joined and compared
    // with that of one call.
    EXPECT_EQ(Show(c.before) + Show(TranslateKeys(tail)), Show(TranslateKeys(c.raw)));
  }
  // The unfinished sequence falls apart into Escape and Alt+[ once nothing more is expected.
  EXPECT_EQ(Show(TranslateKeys({Ch(27), Ch(27), Ch('[')})), Show({K(NamedKey(KeyEscape)), K(RuneKey(U'[', ModAlt))}));
  // The rest arriving completes the key.
  std::size_t kept = 99;
  // Kept keys are passed in again in front of the new ones. With the A there, the same start
  // becomes a single Alt+Up and nothing is kept.
  EXPECT_EQ(Show(TranslateKeys({Ch(27), Ch(27), Ch('['), Ch('A')}, &kept)), Show({K(NamedKey(KeyUp, ModAlt))}));
  EXPECT_EQ(kept, 0u);
}

// With 256 colours the result comes from 16 to 255, so black is 16 and not 0. Pure red is 16 + 36
// * 5 = 196 in the colour cube, and 0x808080 is 128 = 8 + 10 * 12, grey step 12, so 232 + 12 =
// 244. 0x999999 is 153, equally far from the greys 148 and 158, and the lower index 246 wins. The
// default colour and a palette of 2 give -1.
TEST(NcursesKeys, NearestPaletteColour) {
  struct Case {
    Color c;
    int colors, want;
  } cases[] = {
      {0xFF0000, 256, 196}, {0x000000, 256, 16},  {0xFFFFFF, 256, 231}, {0x808080, 256, 244},
      {0x6E7BC3, 256, 67},  {0x999999, 256, 246}, {kDefaultColor, 256, -1},
      {0xFF0000, 16, 9},    {0xFF0000, 8, 1},     {0x00FF00, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c) + " of " + std::to_string(c.colors));
    EXPECT_EQ(NearestPaletteColor(c.c, c.colors), c.want);
  }
}

}  // namespace
}  // namespace brikal::widgets
