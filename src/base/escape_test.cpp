// Tests of log-line escaping.
#include <gtest/gtest.h>

#include "base/escape.h"

namespace brikal {
namespace {

// Runs a table of inputs through EscapeControls, covering forged line breaks, terminal escapes, C1
// and separator code points, accented text that must survive, and an invalid byte.
TEST(EscapeControls, OneLogEntryStaysOneLine) {
  struct Case {
    // Strings rather than char pointers, so the NUL case keeps all five bytes given by its
    // explicit length.
    std::string in, want;
  } cases[] = {
      {"plain text <&> ok", "plain text <&> ok"},
      {"a\nb", "a\\nb"},
      {"fake\r\n2024-01-01 00:00:00 Game 1: forged", "fake\\r\\n2024-01-01 00:00:00 Game 1: forged"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x85next", "c1\\u0085next"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x9c\x93", "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.want);
  }
}

}  // namespace
}  // namespace brikal
