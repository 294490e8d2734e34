/*
 * Checks the chat line helpers: which command a line counts as, the profile name cut from it, the
 * form of a log line, and which files may be opened for a profile. The first three need only
 * strings and a clock. The last builds real files, a link and a FIFO in a temporary directory,
 * then looks at both the error text and what is left in the files.
 */
#include "client/chat_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brikal::client {
namespace {

using ::testing::ContainsRegex;
using ::testing::MatchesRegex;

// A leading space or a capital letter makes a line ordinary chat, since the prefix must match from
// the first byte.
TEST(ChatCommand, Classify) {
  struct Case { const char* line; ChatKind kind; };
  const Case cases[] = {
      {"/cpu", ChatKind::kCpu},          {"/cpu out.prof", ChatKind::kCpu}, {"/cpux", ChatKind::kCpu},
      {"/version", ChatKind::kVersion}, {"/versions", ChatKind::kVersion}, {"/ping", ChatKind::kPing},
      {" /ping", ChatKind::kMessage},    {"/stats now", ChatKind::kStats},  {"/Ping", ChatKind::kMessage},
      {"hello [red]", ChatKind::kMessage}, {"/cp", ChatKind::kMessage}, {"/help", ChatKind::kHelp},
      {" /help", ChatKind::kMessage},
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
  // Only the ends are trimmed; the space inside "a b.prof" stays part of the name.
  EXPECT_EQ(CpuProfileName("/cpu   a b.prof \t"), "a b.prof");
  EXPECT_EQ(CpuProfileName("/cpuXout.prof"), "out.prof");  // the fifth byte is skipped whatever it is
}

TEST(ChatCommand, LogLineForm) {
  const auto now = std::chrono::system_clock::now();
  const std::string first = LogLine(true, now, "hi [x]");
  const std::string later = LogLine(false, now, "two\nlines");
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  EXPECT_THAT(first, MatchesRegex(stamp + "hi \\[x\\]"));
  ASSERT_EQ(later.front(), '\n');
  // The line break comes before the stamp here, so the pattern is searched for within the line
  // rather than matched against all of it.
  EXPECT_THAT(later, ContainsRegex(stamp));
  EXPECT_EQ(later.substr(later.size() - 9), "two\nlines");
  // The stamp takes 19 characters and a space, which makes 20; "hi [x]" adds 6.
  EXPECT_EQ(first.size(), 20u + 6u);
}

// The profile file named in the chat: a typo or a trap is refused with a reason, and only a
// regular file of the player's own is ever emptied.
TEST(ChatCommand, ProfileFileIsOpenedSafely) {
  namespace fs = std::filesystem;
  // The process ID keeps test runs going on at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("brikal-profile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  write(dir / "mine", "old profile");
  write(dir / "target", "precious");
  fs::create_symlink(dir / "target", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  write(dir / "theirs", "someone else's");
  // Giving a file away normally needs privilege. Where it fails, the file still belongs to the
  // caller, and the ownership check at the end is skipped.
  const bool canChown = ::chown((dir / "theirs").c_str(), 65534, 65534) == 0;

  // With a fixed mask of 022, a new file asked for with 0644 keeps exactly those bits, whatever
  // mask the tests were started with.
  const mode_t oldMask = ::umask(022);
  struct Case { std::string name; const char* cause; };  // cause empty: opened
  const Case cases[] = {
      {(dir / "new").string(), ""},
      {(dir / "mine").string(), ""},
      {(dir / "link").string(), "it is a symbolic link"},
      {(dir / "fifo").string(), "No such device or address"},  // no reader: never waited for
      {dir.string(), "Is a directory"},
      {(dir / "no" / "such").string(), "No such file or directory"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = OpenProfileFile(c.name);
    if (*c.cause == '\0') {
      ASSERT_TRUE(fd.ok()) << fd.error().message;
      ::close(fd.value());
      continue;
    }
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error().message, "failed to open profile " + c.name + ": " + c.cause);
  }
  ::umask(oldMask);
  EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms(0644));
  EXPECT_EQ(read(dir / "mine"), "") << "the player's own profile is started anew";
  // The link was refused before anything was emptied, so the file it points to keeps its text.
  EXPECT_EQ(read(dir / "target"), "precious");
  if (canChown) {
    auto fd = OpenProfileFile((dir / "theirs").string());
    EXPECT_FALSE(fd.ok());
    EXPECT_EQ(read(dir / "theirs"), "someone else's");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brikal::client
