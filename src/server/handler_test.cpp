// Chat cleaning of the in-game command handler.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "server/handler.h"

namespace brikal::server {
namespace {

TEST(CleanChat, TrimsDropsNewlinesAndBoundsTheLength) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  hi there \t", "hi there"},
      {"a\nb\n", "ab"},
      {"   ", ""},
      {"\xE3\x80\x80\xC2\xA0 \xE3\x80\x80", ""},  // ideographic and no-break spaces
      {"\xE3\x80\x80hi\xC2\xA0", "hi"},
      {"a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b"},  // inside, kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanChat(c.in), c.out);
  }
  std::string longText;
  for (std::size_t i = 0; i < kMaxChatRunes + 200; ++i) longText += "\xC3\xA9";  // é, two bytes
  const std::string cut = CleanChat(longText);
  EXPECT_EQ(utf8::Count(cut), kMaxChatRunes);
  EXPECT_TRUE(utf8::Valid(cut)) << "never cut inside a character";
}

}  // namespace
}  // namespace brikal::server
