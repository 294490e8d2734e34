// Text views of each kind, colour markup read back per cell, and control characters.
#include "widgets/text_view.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>

#include <random>
#include <thread>

#include "base/utf8.h"
#include "widgets/test_support.h"

namespace brikal::widgets {
namespace {

using Rows = std::vector<std::string>;

// Draws on a new screen, but the view keeps its scroll place, and each draw clamps it. Successive
// calls on one view therefore depend on their order.
Rows Show(TextView& v, int w, int h) { return testing::Draw(v, w, h); }

// Each row gives a kind, a text and the exact padded rows expected. In the centred note,
// "abcdefghijkl" breaks at 10 cells and the remaining "kl" gets 4 spaces on each side. The matrix
// case has 4 lines in 2 rows, so it starts at line index 2.
TEST(TextView, KindsLayTextOut) {
  struct Case {
    const char* name;
    TextView::Options kind;
    std::string text;
    int w, h;
    Rows want;
  } cases[] = {
      {"log wraps at words", TextView::MessageLogKind(), "the quick brown fox", 8, 4,
       {"the     ", "quick   ", "brown   ", "fox     "}},
      {"log breaks a long word", TextView::MessageLogKind(), "abcdefghij xy", 5, 3,
       {"abcde", "fghij", "xy   "}},
      {"row label wraps at the width", TextView::RowLabelKind(), "abcdefghij\nxy", 5, 3,
       {"abcde", "fghij", "xy   "}},
      {"centred note", TextView::CentredNoteKind(), "abcd\nabcdefghijkl", 10, 3,
       {"   abcd   ", "abcdefghij", "    kl    "}},
      {"centred note wraps at words", TextView::CentredNoteKind(), "Player name, keybindings, etc", 16, 2,
       {"  Player name,  ", "keybindings, etc"}},
      {"row label wraps at words", TextView::RowLabelKind(), "  Enter   Chat (Enter sends)", 16, 3,
       {"  Enter   Chat  ", "(Enter sends)   ", "                "}},
      {"list wraps at words", TextView::ListViewKind(), "[#FF0000]red game[-] 2/8", 9, 2,
       {"red game ", "2/8      "}},
      {"heading does not wrap", TextView::HeadingKind(), "\nTitle\nabcdefghijkl", 10, 3,
       {"          ", "  Title   ", "abcdefghij"}},
      {"matrix keeps its last lines", TextView::MatrixKind(), "1\n2\n3\n4", 3, 2,
       {"3  ", "4  "}},
      {"list starts at the top", TextView::ListViewKind(), "1\n2\n3\n4", 3, 2, {"1  ", "2  "}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view for each case, so no scroll place or cached layout carries over.
    TextView v(c.kind);
    v.SetText(c.text);
    EXPECT_EQ(Show(v, c.w, c.h), c.want);
  }
}

TEST(TextView, EndTrackingAndFirstLineAndColumn) {
  TextView v(TextView::MessageLogKind());
  v.SetText("1\n2\n3\n4\n5");
  EXPECT_EQ(Show(v, 2, 2), (Rows{"1 ", "2 "}));
  v.ScrollToEnd();
  EXPECT_EQ(Show(v, 2, 2), (Rows{"4 ", "5 "}));
  // 5 lines less 2 visible rows: the draw has stored the row that tracking chose.
  EXPECT_EQ(v.GetScrollOffset(), (std::pair{3, 0}));
  v.Write("\n6");  // tracking follows what arrives
  EXPECT_EQ(Show(v, 2, 2), (Rows{"5 ", "6 "}));
  v.ScrollTo(1, 0);
  EXPECT_FALSE(v.TrackingEnd());
  EXPECT_EQ(Show(v, 2, 2), (Rows{"2 ", "3 "}));
  // The append forces a new layout, but row_ stays 1 because ScrollTo turned tracking off.
  v.Write("\n7");  // not tracking: stays
  EXPECT_EQ(Show(v, 2, 2), (Rows{"2 ", "3 "}));
  v.ScrollTo(99, 0);  // clamped to the last full page
  EXPECT_EQ(Show(v, 2, 2), (Rows{"6 ", "7 "}));
  EXPECT_EQ(v.GetScrollOffset(), (std::pair{5, 0}));

  TextView h(TextView::HeadingKind());
  // Headings do not wrap, so a line can be longer than the view and the column offset matters.
  // Left alignment puts column 0 at the edge, where the centred "xy" would start one cell in.
  h.SetAlign(Align::Left);
  h.SetText("abcdefgh\nxy");
  h.ScrollTo(0, 2);
  // The offset applies to the whole view: "xy" ends before column 2, so its row is blank.
  EXPECT_EQ(Show(h, 4, 2), (Rows{"cdef", "    "}));
  // The longest line has 8 runes and the view 4 cells, so column 50 becomes 4.
  h.ScrollTo(0, 50);  // clamped so the longest line's end is at the right edge
  EXPECT_EQ(Show(h, 4, 2), (Rows{"efgh", "    "}));
}

TEST(TextView, ScrollKeysWhenFocused) {
  TextView v(TextView::MessageLogKind());
  v.SetText("1\n2\n3\n4\n5\n6");
  // This draw tells the view its height. Before a first draw a page counts as 1 row, and PgDn
  // would move to "2" instead of "3".
  Show(v, 2, 2);
  const FocusFn none;
  EXPECT_TRUE(v.HandleKey(NamedKey(KeyPgDn), none));
  EXPECT_EQ(Show(v, 2, 2), (Rows{"3 ", "4 "}));
  EXPECT_TRUE(v.HandleKey(NamedKey(KeyEnd), none));
  EXPECT_EQ(Show(v, 2, 2), (Rows{"5 ", "6 "}));
  // A view that does not scroll leaves the key unused, so a container can act on it.
  TextView m(TextView::MatrixKind());
  EXPECT_FALSE(m.HandleKey(NamedKey(KeyPgUp), none));
}

TEST(TextView, MarkupColoursPerCell) {
  TextView v(TextView::MatrixKind());
  // Covers a tag with both colours, one with the text colour alone and one with the background
  // alone, and "-" as the return to the view's own colour. The final [-] resets just the text
  // colour, so "g" keeps the background set before "f".
  v.SetText("[#FF0000:#00FF00]ab[-:-]c[#0000FF]d\ne[:#123456]f[-]g");
  MemoryScreen s(6, 2);
  Render(s, v);
  EXPECT_EQ(s.Row(0), "abcd  ");
  EXPECT_EQ(s.Row(1), "efg   ");
  struct Want {
    int x, y;
    Color fg, bg;
  } want[] = {
      {0, 0, 0xFF0000, 0x00FF00}, {1, 0, 0xFF0000, 0x00FF00}, {2, 0, kDefaultColor, kDefaultColor},
      {3, 0, 0x0000FF, kDefaultColor},
      {0, 1, 0x0000FF, kDefaultColor},  // colours carry over to the next line
      {1, 1, 0x0000FF, 0x123456}, {2, 1, kDefaultColor, 0x123456},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(std::to_string(w.x) + "," + std::to_string(w.y));
    EXPECT_EQ(s.At(w.x, w.y).fg, w.fg);
    EXPECT_EQ(s.At(w.x, w.y).bg, w.bg);
  }
}

// Text that is not a well-formed tag must come through unchanged. "[[#FFFFFF]" is a plain bracket
// followed by a real tag, so one bracket is left. An extra "[" before the closing bracket escapes
// a tag and is itself not shown.
TEST(TextView, BracketsThatAreNotTagsShowAsText) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[x]", "[x]"},
      {"[#12]", "[#12]"},
      {"[]", "[]"},
      {"[#GGGGGG]", "[#GGGGGG]"},
      {"[:]", "[:]"},
      {"[#FFFFFF:#000000:#000000]", "[#FFFFFF:#000000:#000000]"},
      {"[[#FFFFFF]", "["},
      {"[#FFFFFF[]", "[#FFFFFF]"},   // escaped tag
      {"[-:-[[]", "[-:-[]"},
      {"a[b", "a[b"},
      {"[", "["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextView v(TextView::ListViewKind());
    v.SetText(c.text);
    // The row is padded to 30 cells; the padding is cut off before comparing, so the expected
    // texts must not end in a space.
    std::string row = Show(v, 30, 1)[0];
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), c.want);
  }
  // With markup off, even a valid tag is plain text.
  TextView plain(TextView::MessageLogKind());
  plain.SetText("[#FF0000]x");
  EXPECT_EQ(Show(plain, 10, 1)[0], "[#FF0000]x");
}

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  // Next moves i past the rune it reads, so the loop has no step of its own.
  for (std::size_t i = 0; i < s.size();) out.push_back(utf8::Next(s, i));
  return out;
}

TEST(Markup, EscapedTextShowsExactlyAsGiven) {
  // The fixed seed gives the same samples on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Brackets are repeated so that they make up 6 of the 12 characters, which gives many nested and
  // broken tags. Samples have 0 to 19 characters.
  const std::string alphabet = "[]#:-F0a[[]]";
  std::vector<std::string> samples = {"[-:-]", "[#FFFFFF]", "[#FFFFFF:#000000]", "[red]",
                                      "[-:-[]", "[[#000000]]", "x[#ABCDEF[[[]y"};
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    for (int len = static_cast<int>(rng() % 20); len > 0; --len) s += alphabet[rng() % alphabet.size()];
    samples.push_back(s);
  }
  for (const std::string& s : samples) {
    SCOPED_TRACE(s);
    std::vector<StyledRune> out;
    // 1 and 2 serve as both the current and the base colours. A colour tag that slipped through
    // the escaping would change them; a reset tag would not, but its runes would be missing from
    // shown.
    Color fg = 1, bg = 2;
    ParseMarkup(EscapeMarkup(s), true, fg, bg, 1, 2, out);
    std::vector<char32_t> shown;
    for (const StyledRune& r : out) {
      shown.push_back(r.rune);
      ASSERT_EQ(r.fg, 1u);
      ASSERT_EQ(r.bg, 2u);
    }
    ASSERT_EQ(shown, Runes(s));
  }
}

TEST(TextView, ControlCharactersAreDrawnAsReplacement) {
  TextView v(TextView::ListViewKind());
  // The literal is split after \x07 and \x9b because a hex escape would otherwise take in the
  // following "c" or "d". The bytes c2 9b are one rune, U+009B, and so give one replacement.
  v.SetText("a\x1b[31mb\x07" "c\x7f\xc2\x9b" "d\tz");
  const std::string row = Show(v, 16, 1)[0];
  // The tab takes one cell like the other control characters and is not expanded. 14 runes and 2
  // spaces fill the 16 cells.
  EXPECT_EQ(row, "a\uFFFD[31mb\uFFFDc\uFFFD\uFFFDd\uFFFDz  ");
  // Nothing that reached the screen is a control character.
  MemoryScreen s(4, 1);
  // These cells are set on the screen directly, without a view or a canvas, so the replacement has
  // to happen in the screen itself.
  s.SetCell(0, 0, 0x1B, kDefaultColor, kDefaultColor);
  s.SetCell(1, 0, 0x9B, kDefaultColor, kDefaultColor);
  s.SetCell(2, 0, 0x0301, kDefaultColor, kDefaultColor);  // combining mark
  s.SetCell(3, 0, U'█', kDefaultColor, kDefaultColor);
  s.Show();
  EXPECT_EQ(s.Row(0), "\uFFFD\uFFFD\uFFFD█");
}

// Wide and zero-width runes, as the C library counts them, never shift or leave cells of a
// row: each becomes one visible replacement, and every rune a cell shows is one column wide.
TEST(TextView, EveryCellIsOneColumnWide) {
  TextView v(TextView::ListViewKind());
  // Wide: CJK, an emoji, a sign the old table let through (U+2614); zero: a combining
  // accent, a zero-width space, a Thai vowel sign the old table missed (U+0E47 is listed;
  // U+0EB1 was not), a variation selector.
  v.SetText("a界b😀c☔d́e​fັg️h|");
  const std::string row = Show(v, 20, 1)[0];
  // Seven refused runes take one cell each: 16 cells of text and 4 of padding make up the width of
  // 20.
  EXPECT_EQ(row, "a�b�c�d�e�f�g�h|    ");
  const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(utf8, static_cast<locale_t>(0));
  // wcwidth depends on the locale. uselocale switches it for this thread alone, and the old one is
  // put back before the new one is freed, since a locale in use must not be freed.
  const locale_t before = ::uselocale(utf8);
  int refusedWide = 0, refusedZero = 0;
  for (char32_t r = 0x20; r < 0x110000; ++r) {
    // Surrogates are not characters, so they are left out of the comparison.
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    const int w = ::wcwidth(static_cast<wchar_t>(r));
    const char32_t shown = CellRune(r);
    // Checks one direction: a rune that is shown must be one column wide. Refusing a rune of width
    // 1 is not an error here, and U+FFFD itself is passed over.
    if (shown != utf8::kReplacement) {
      EXPECT_EQ(w, 1) << std::hex << static_cast<uint32_t>(r);
    }
    refusedWide += w == 2 && shown == utf8::kReplacement;
    refusedZero += w == 0 && shown == utf8::kReplacement;
  }
  ::uselocale(before);
  ::freelocale(utf8);
  // Shows that the loop really met wide and zero-width runes and saw them replaced; otherwise the
  // width check could pass without having tested them.
  EXPECT_GT(refusedWide, 0);
  EXPECT_GT(refusedZero, 0);
}

// Without a UTF-8 locale the Unicode tables decide, with the same refusals.
TEST(TextView, CellsWithoutALocaleComeFromTheUnicodeTables) {
  struct Case { char32_t rune; bool shown; };
  // The last two entries are a surrogate and the first value past the Unicode range. Both must
  // give the replacement, just as wide, zero-width and control runes do.
  const Case cases[] = {
      {U'a', true},    {U'é', true},     {U'Ж', true},     {0x2592, true},  {0x754C, false}, {0x1F600, false},
      {0x2614, false}, {0x0301, false},  {0x200B, false},  {0x0EB1, false}, {0xFE0F, false}, {0xAC00, false},
      {0x7F, false},   {0x9B, false},    {0xD800, false},  {0x110000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << static_cast<uint32_t>(c.rune));
    EXPECT_EQ(CellRuneByUnicode(c.rune), c.shown ? c.rune : utf8::kReplacement);
  }
}

// A bounded view keeps its latest lines; one scrolled back stays on what it shows while
// those lines last, and follows the end when it tracks it.
TEST(TextView, MaxLinesDropsTheOldestAndKeepsTheScrolledPlace) {
  TextView v(TextView::MessageLogKind());
  v.SetMaxLines(4);
  v.Write("l1\nl2\nl3\nl4");
  EXPECT_EQ(Show(v, 6, 2), (Rows{"l1    ", "l2    "}));
  v.ScrollTo(1, 0);
  EXPECT_EQ(Show(v, 6, 2), (Rows{"l2    ", "l3    "}));
  // The fifth line pushes out l1. The next draw lowers row_ from 1 to 0, which is where l2 now
  // stands.
  v.Write("\nl5");
  EXPECT_EQ(v.GetText(), "l2\nl3\nl4\nl5");
  EXPECT_EQ(Show(v, 6, 2), (Rows{"l2    ", "l3    "})) << "the same lines, one row higher";
  // l2 and l3 go while row_ is already 0, so it cannot move up further and the view starts at l4.
  v.Write("\nl6\nl7");
  EXPECT_EQ(Show(v, 6, 2), (Rows{"l4    ", "l5    "})) << "its lines gone: the oldest left";
  v.ScrollToEnd();
  // No draw comes between these writes, so the pending drops soon exceed the bound of 4 and are
  // kept as a flag instead of text.
  for (int i = 8; i < 2000; ++i) v.Write("\nl" + std::to_string(i));
  EXPECT_EQ(v.GetText(), "l1996\nl1997\nl1998\nl1999");
  EXPECT_EQ(Show(v, 6, 2), (Rows{"l1998 ", "l1999 "}));
}

TEST(TextView, ClearForgetsWhatTheOldTextDropped) {
  TextView v(TextView::MessageLogKind());
  v.SetMaxLines(4);
  v.Write("l1\nl2\nl3\nl4");
  v.ScrollTo(2, 0);
  EXPECT_EQ(Show(v, 6, 2), (Rows{"l3    ", "l4    "}));
  v.Write("\nl5\nl6");  // drops l1 and l2 before the next layout
  v.Clear();
  // These four lines fit the bound and drop nothing, so row_ stays 2. If the two lines dropped
  // earlier still counted, it would become 0 and show "a" and "b".
  v.Write("a\nb\nc\nd");
  EXPECT_EQ(Show(v, 6, 2), (Rows{"c     ", "d     "})) << "the place is not moved for the old text";
}

TEST(TextView, AppendFromAnotherTaskWhileDrawing) {
  auto v = std::make_shared<TextView>(TextView::MessageLogKind());
  // Called before the writer starts, because the scroll state is not under the view's lock.
  v->ScrollToEnd();
  std::thread writer([&] {
    for (int i = 0; i < 500; ++i) v->Write("\nline " + std::to_string(i));
  });
  MemoryScreen s(20, 3);
  // What these frames show depends on timing, so they are not checked; they are here to overlap
  // with the writes.
  for (int i = 0; i < 200; ++i) Render(s, *v);
  writer.join();
  // The last frame of the loop may have come before the final write, so one more is drawn after
  // the join.
  Render(s, *v);
  EXPECT_EQ(s.Row(2), "line 499            ");
  const std::string text = v->GetText();
  // The view began empty and each write brought one newline, so 500 means that no append was lost.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 500);
}

}  // namespace
}  // namespace brikal::widgets
