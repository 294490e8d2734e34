// JSON string escaping, checked against the wire's reference texts.
#include <gtest/gtest.h>

#include "base/json_text.h"

namespace brikal {
namespace {

// Compares exact output for empty, escaped, multi-byte and malformed input. A surrogate encoded as
// UTF-8 (ed a0 80) must give three replacement characters, one per byte, while a real U+FFFD
// passes through once.
TEST(JsonTextTest, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"hi", "\"hi\""},
      {"<b>&amp; \"q\" \\ \t\r\n \x01\x1f \xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80",
       "\"\\u003cb\\u003e\\u0026amp; \\\"q\\\" \\\\ \\t\\r\\n \\u0001\\u001f \xc3\xa9 \\u2028\\u2029 \xf0\x9f\x98\x80\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\x7f/", "\"\x7f/\""},
      {"x\xffy\xc3", "\"x\xef\xbf\xbdy\xef\xbf\xbd\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // Starting from "[" shows that the function appends and does not overwrite.
    std::string out = "[";
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, "[" + c.out);
  }
}

}  // namespace
}  // namespace brikal
