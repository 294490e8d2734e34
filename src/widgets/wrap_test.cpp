// Word wrapping: the rows a line breaks into, read back as text.
#include "widgets/wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brikal::widgets {
namespace {

// Checks the wrapping by its visible result: Rows turns the index ranges of WrapLine back into
// text, so a case can state the rows as they would be read. The table covers single lines, among
// them spaces at a break, words wider than the width and widths below 1. The second test covers
// the row count of whole UTF-8 texts, where each line feed starts a new line.
std::vector<std::u32string> Rows(std::u32string_view line, int width) {
  std::vector<std::u32string> out;
  for (const WrapRow& r : WrapLine(line, width)) out.emplace_back(line.substr(r.begin, r.end - r.begin));
  return out;
}

TEST(Wrap, BreaksBetweenWords) {
  struct Case {
    const char* name;
    std::u32string line;
    int width;
    std::vector<std::u32string> want;
  } cases[] = {
      {"fits", U"the quick", 9, {U"the quick"}},
      {"at the last space that fits", U"the quick brown fox", 10, {U"the quick", U"brown fox"}},
      {"a space just past the width", U"abcd efgh", 4, {U"abcd", U"efgh"}},
      {"the spaces of a break are not shown", U"ab   cd", 4, {U"ab", U"cd"}},
      {"trailing spaces at a break end the line", U"abc   ", 3, {U"abc"}},
      {"a word wider than the line fills rows", U"abcdefghij xy", 5, {U"abcde", U"fghij", U"xy"}},
      {"the word that ends a long one moves on whole", U"abcdefg hij", 5, {U"abcde", U"fg", U"hij"}},
      {"leading spaces do not make an empty row", U"    abcdef", 5, {U"    a", U"bcdef"}},
      {"the in-game Settings description", U"Change player name, keybindings, etc", 34,
       {U"Change player name, keybindings,", U"etc"}},
      {"the key-capture prompt", U"Press desired key(s) to set keybinding or press Escape to cancel.", 36,
       {U"Press desired key(s) to set", U"keybinding or press Escape to", U"cancel."}},
      {"an option named in a notice", U"re-launch brikal with the --connect argument", 24,
       {U"re-launch brikal with", U"the --connect argument"}},
      {"empty", U"", 5, {U""}},
      {"width below 1 counts as 1", U"ab", 0, {U"a", U"b"}},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the name tells which case failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rows(c.line, c.width), c.want);
  }
}

TEST(Wrap, RowsOfSeveralLines) {
  EXPECT_EQ(WrappedRows("", 10), 1);
  // The empty line in the middle takes a row of its own.
  EXPECT_EQ(WrappedRows("a\n\nb", 10), 3);
  EXPECT_EQ(WrappedRows("Press desired key(s) to set keybinding or press Escape to cancel.\nok", 36), 4);
  // Five runes: "ä ö" fills the first row and "ü" the second. Counted in bytes, "ä ö" would
  // already be five wide and the text would take three rows.
  EXPECT_EQ(WrappedRows("ä ö ü", 3), 2);  // runes, not bytes
}

}  // namespace
}  // namespace brikal::widgets
