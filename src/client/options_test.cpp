/*
 * Checks the client's option parsing and its test for a usable server address. Parse turns a list
 * of strings into the argc and argv that ParseOptions takes, and the parsing tests compare the
 * resulting action, values, error, usage and version with what is expected. The last test hands
 * ServerSet a table of addresses directly. ParseOptionsOrExit is not called here, as it can end
 * the process.
 */
#include "client/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brikal::client {
namespace {

using ::testing::HasSubstr;

// Takes args by value because argv needs writable char pointers: they point into this function's
// own strings, which live until ParseOptions has returned.
ParseResult Parse(std::vector<std::string> args) {
  std::string program = "brikal";
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The closing nullptr is in the array but not counted: with no args, argv holds two entries and
  // argc is 1.
  return ParseOptions(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(Options, DefaultsAndServerFromBuild) {
  ParseResult r = Parse({});
  ASSERT_EQ(r.action, CommandLine::kRun);
  EXPECT_EQ(r.options.scale, 0);
  EXPECT_EQ(r.options.server, DefaultServer());
  EXPECT_FALSE(r.options.debug);
  EXPECT_TRUE(r.options.connect.empty());
  EXPECT_EQ(r.options.botSpeed, 1);
  EXPECT_EQ(r.options.botMistakes, -1);
}

TEST(Options, HyphensValuesAndSwitches) {
  ParseResult r = Parse({"-scale", "7", "--nick=bob", "-matrix=1,0", "--connect", "/tmp/s.sock", "-debug",
                         "--verbose=false", "-debug-address", ":0", "-bot-speed=20", "-bot-mistakes", "40"});
  ASSERT_EQ(r.action, CommandLine::kRun) << r.usage;
  EXPECT_EQ(r.options.scale, 7);
  EXPECT_EQ(r.options.nick, "bob");
  EXPECT_EQ(r.options.matrix, "1,0");
  EXPECT_EQ(r.options.connect, "/tmp/s.sock");
  EXPECT_TRUE(r.options.debug);
  EXPECT_FALSE(r.options.verbose);
  EXPECT_EQ(r.options.debugAddress, ":0");
  EXPECT_EQ(r.options.botSpeed, 20);
  EXPECT_EQ(r.options.botMistakes, 40);
}

TEST(Options, ErrorsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    CommandLine action;
    // Stays empty for help, version and a normal run, so those cases also check that no error text
    // is set.
    std::string error = "";  // what an error says was wrong
  };
  const Case cases[] = {
      {{"-bogus"}, CommandLine::kError, "unknown option -bogus"},
      {{"--bogus=1"}, CommandLine::kError, "unknown option --bogus"},
      {{"-scale", "abc"}, CommandLine::kError, "invalid value \"abc\" for -scale"},
      {{"-scale"}, CommandLine::kError, "option -scale needs a value"},
      {{"-debug=maybe"}, CommandLine::kError, "invalid value \"maybe\" for -debug"},
      {{"-nick", "a", "rest"}, CommandLine::kError, "unexpected argument \"rest\""},  // a stray argument
      {{"--", "rest"}, CommandLine::kError, "unexpected argument \"rest\""},
      {{"-help"}, CommandLine::kHelp},
      {{"--help"}, CommandLine::kHelp},
      {{"-h"}, CommandLine::kHelp},
      {{"-nick", "a", "-h", "-bogus"}, CommandLine::kHelp},  // the first request ends the parse
      {{"--version"}, CommandLine::kVersion},
      {{"-version"}, CommandLine::kVersion},
      {{"-nick", "-h"}, CommandLine::kRun},  // a value, not a request
      {{"--"}, CommandLine::kRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    ParseResult r = Parse(c.args);
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.error, c.error);
    // Usage and version are checked whatever the action, since ParseOptions fills both before it
    // parses.
    EXPECT_THAT(r.usage, HasSubstr("-server string"));
    EXPECT_THAT(r.usage, HasSubstr("connect to server address or socket path"));
    EXPECT_THAT(r.usage, HasSubstr(DefaultServer()));
    EXPECT_EQ(r.version, "brikal " BRIKAL_VERSION);
  }
  // The kRun action in the table doesn't show where -h went; this proves it became the nickname.
  EXPECT_EQ(Parse({"-nick", "-h"}).options.nick, "-h");
}

TEST(Options, ServerSet) {
  // Upper case, a trailing dot before the port and a bare "invalid" must all count as unset, while
  // "notinvalid" catches a suffix match that ignores the dot.
  const struct {
    const char* address;
    bool set;
  } cases[] = {
      {"", false},
      {"brikal.invalid:1984", false},
      {"brikal.INVALID", false},
      {"games.invalid.:1984", false},
      {"invalid", false},
      {"games.example.org", true},
      {"games.example.org:2000", true},
      {"[::1]:1984", true},
      {"notinvalid:1984", true},
      {"/tmp/x.invalid", true},  // a socket path, whatever its name
  };
  for (const auto& c : cases) EXPECT_EQ(ServerSet(c.address), c.set) << c.address;
}

}  // namespace
}  // namespace brikal::client
