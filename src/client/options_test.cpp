/*
 * Runs the option parser on made-up command lines and checks the values, the stopping point and
 * the usage text given on errors.
 */
#include "client/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brikal::client {
namespace {

using ::testing::HasSubstr;

// Builds an argv like the one main receives: writable strings and a closing null pointer that argc
// leaves out. The arguments are taken by value so that the pointers refer to storage that lives
// through the call.
ParseResult Parse(std::vector<std::string> args) {
  std::string program = "brikal";
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(Options, DefaultsAndServerFromBuild) {
  ParseResult r = Parse({});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.options.scale, 0);
  EXPECT_EQ(r.options.server, DefaultServer());
  EXPECT_FALSE(r.options.debug);
  EXPECT_TRUE(r.options.connect.empty());
}

TEST(Options, HyphensValuesAndSwitches) {
  ParseResult r = Parse({"-scale", "7", "--nick=bob", "-matrix=1,0", "--connect", "/tmp/s.sock", "-debug",
                         "--verbose=false", "-debug-address", ":0"});
  ASSERT_TRUE(r.ok) << r.usage;
  EXPECT_EQ(r.options.scale, 7);
  EXPECT_EQ(r.options.nick, "bob");
  EXPECT_EQ(r.options.matrix, "1,0");
  EXPECT_EQ(r.options.connect, "/tmp/s.sock");
  EXPECT_TRUE(r.options.debug);
  EXPECT_FALSE(r.options.verbose);
  EXPECT_EQ(r.options.debugAddress, ":0");
}

// The word "rest" ends parsing, so the bad scale after it is never read and the result stays ok.
TEST(Options, StopsAtFirstNonOption) {
  ParseResult r = Parse({"-nick", "a", "rest", "-scale", "x"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.options.nick, "a");
  EXPECT_EQ(r.options.scale, 0);
}

// A help request counts as an error too, which is how it gets the listing. The listing must also
// name the default server, whichever address the build set.
TEST(Options, ErrorsGiveUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"-bogus"}, {"-scale", "x"}, {"-scale"}, {"-debug=maybe"}, {"-help"}, {"-h"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.front());
    ParseResult r = Parse(c);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.usage, HasSubstr("-server string"));
    EXPECT_THAT(r.usage, HasSubstr("connect to server address or socket path"));
    EXPECT_THAT(r.usage, HasSubstr(DefaultServer()));
  }
}

}  // namespace
}  // namespace brikal::client
