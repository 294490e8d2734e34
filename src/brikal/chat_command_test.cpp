/*
 * Pins down the loose edges of chat handling: commands match by prefix and by case, the profile
 * name starts after a fixed five bytes, and a log line carries its line break in front. The log
 * tests use the current time, so they check the shape of the stamp and not its value.
 */
#include "brikal/chat_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace brikal::client {
namespace {

TEST(ChatCommand, Classify) {
  struct Case { const char* line; ChatKind kind; };
  // "/cp" is shorter than the prefix it resembles and must fall through to a message without
  // reading past its end.
  const Case cases[] = {
      {"/cpu", ChatKind::kCpu},          {"/cpu out.prof", ChatKind::kCpu}, {"/cpux", ChatKind::kCpu},
      {"/version", ChatKind::kVersion}, {"/versions", ChatKind::kVersion}, {"/ping", ChatKind::kPing},
      {" /ping", ChatKind::kMessage},    {"/stats now", ChatKind::kStats},  {"/Ping", ChatKind::kMessage},
      {"hello [red]", ChatKind::kMessage}, {"/cp", ChatKind::kMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ClassifyChat(c.line), c.kind);
  }
}

TEST(ChatCommand, CpuProfileName) {
  EXPECT_EQ(CpuProfileName("/cpu"), "");
  EXPECT_EQ(CpuProfileName("/cpu "), "");
  EXPECT_EQ(CpuProfileName("/cpu out.prof"), "out.prof");
  // Trimming works only at the two ends, so the space inside "a b.prof" stays.
  EXPECT_EQ(CpuProfileName("/cpu   a b.prof \t"), "a b.prof");
  EXPECT_EQ(CpuProfileName("/cpuXout.prof"), "out.prof");  // the fifth byte is skipped whatever it is
}

TEST(ChatCommand, LogLineForm) {
  const auto now = std::chrono::system_clock::now();
  const std::string first = LogLine(true, now, "hi [x]");
  const std::string later = LogLine(false, now, "two\nlines");
  const std::regex stamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
  // regex_match must cover the whole text, so a line break in front of the first entry would fail
  // here.
  EXPECT_TRUE(std::regex_match(first, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} hi \\[x\\]")));
  ASSERT_EQ(later.front(), '\n');
  EXPECT_TRUE(std::regex_search(later, stamp));
  EXPECT_EQ(later.substr(later.size() - 9), "two\nlines");
  // The stamp takes 20 characters, 10 for the date, 8 for the time and a space after each; "hi
  // [x]" adds 6.
  EXPECT_EQ(first.size(), 20u + 6u);
}

}  // namespace
}  // namespace brikal::client
