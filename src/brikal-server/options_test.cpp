// The server's command line: spellings, switches, stop at the first non-option, errors.
#include "brikal-server/options.h"

#include "server/hosted/ssh/ssh_server.h"
#include "server/hosted/web/web_server.h"
#include "server/timing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brikal::server {
namespace {

using ::testing::HasSubstr;

// Lays the words out as a program receives them: the name first, a null pointer last and not
// counted, so two words give argc 3 and Parse({}) gives argc 1, which leaves the defaults. The
// pointers lead into program and args, which must live until ParseOptions returns.
ParseResult Parse(const std::vector<std::string>& given) {
  std::string program = "brikal-server";
  // A copy, because argv needs writable characters and the caller's strings are const.
  std::vector<std::string> args = given;
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(argv.size() - 1), argv.data());
}

// One command line mixes one and two hyphens with both ways of giving a value, so a value taken
// wrongly would also upset the options after it.
TEST(ServerOptions, ReadsEverySpelling) {
  auto r = Parse({"-listen-socket", "/tmp/a.sock", "--listen-tcp=:2000", "-listen-ssh=:22", "--brikal", "/bin/b",
                  "-debug-address", "localhost:6060"});
  // The action is asserted first: the options mean nothing to the checks below unless the parse
  // ended in a run.
  ASSERT_EQ(r.action, CommandLine::kRun);
  EXPECT_EQ(r.options.listenSocket, "/tmp/a.sock");
  EXPECT_EQ(r.options.listenTCP, ":2000");
  EXPECT_EQ(r.options.listenSSH, ":22");
  EXPECT_EQ(r.options.brikal, "/bin/b");
  EXPECT_EQ(r.options.debugAddress, "localhost:6060");
  // -debug-address begins with the letters of -debug; level 0 shows that it did not turn the
  // switch on.
  EXPECT_EQ(r.options.LogLevel(), 0);
  EXPECT_TRUE(r.options.sshHostKey.empty());
  // Compared with the SSH server's own constant rather than 64, so that the two defaults cannot
  // drift apart unnoticed.
  EXPECT_EQ(r.options.sshMaxSessions, server::ssh::kDefaultMaxSessions);
}

TEST(ServerOptions, SSHHostKeyAndSessionLimit) {
  auto r = Parse({"--ssh-host-key=/var/lib/brikal/key", "-ssh-max-sessions", "3"});
  ASSERT_EQ(r.action, CommandLine::kRun);
  EXPECT_EQ(r.options.sshHostKey, "/var/lib/brikal/key");
  EXPECT_EQ(r.options.sshMaxSessions, 3);
  // 0 and -1 are whole numbers below the minimum of 1; "many" and "2.5" are not whole numbers. The
  // message expected for -1 also shows that a word with a leading hyphen is taken as the value,
  // not as another option.
  for (const char* bad : {"0", "-1", "many", "2.5"}) {
    SCOPED_TRACE(bad);
    auto e = Parse({"-ssh-max-sessions", bad});
    EXPECT_EQ(e.action, CommandLine::kError);
    // Matched as a substring, which leaves room for the allowed range after the option's name.
    EXPECT_THAT(e.error, HasSubstr("invalid value \"" + std::string(bad) + "\" for -ssh-max-sessions"));
    // An option error carries the usage listing too. The text includes the default, so changing a
    // default means changing these strings as well.
    EXPECT_THAT(e.usage, HasSubstr("  -ssh-max-sessions int\n    \tmost SSH players at once (default 64)\n"))
        << e.usage;
    EXPECT_THAT(e.usage, HasSubstr("  -ssh-host-key string\n    \tSSH host key file (Ed25519), created if missing (default \"\")\n"));
  }
}

TEST(ServerOptions, BotsAndTheirLevel) {
  EXPECT_EQ(Parse({}).options.bots, 0);
  EXPECT_EQ(Parse({}).options.botLevel, "normal");
  auto r = Parse({"-bots", "4", "-bot-level=hard"});
  ASSERT_EQ(r.action, CommandLine::kRun);
  EXPECT_EQ(r.options.bots, 4);
  EXPECT_EQ(r.options.botLevel, "hard");
  // -1 and 31 lie just outside the range of 0 to 30; "expert" is a well-formed word but not one of
  // the three levels.
  const std::vector<std::vector<std::string>> bad = {{"-bots", "-1"}, {"-bots", "31"}, {"-bot-level", "expert"}};
  for (const auto& args : bad) {
    // Both words go in the trace, since the option alone would not tell the two -bots cases apart.
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_EQ(Parse(args).action, CommandLine::kError);
  }
}

TEST(ServerOptions, OperatorSettings) {
  // Parsed from no arguments, so every field holds its default; the comparisons with the server's
  // limits further down use it too.
  const Options d = Parse({}).options;
  EXPECT_EQ(d.drainSeconds, 10);
  EXPECT_EQ(d.idleSeconds, 60);
  EXPECT_EQ(d.adminSocket, "");
  // A drain time of 0 must be accepted, unlike the per-address and chat limits below, where 0 is
  // an error.
  auto r = Parse({"-admin-socket", "/run/a.sock", "-ban-file=/var/b", "-motd", "/etc/m", "-drain-seconds", "0",
                  "-idle-seconds", "300"});
  ASSERT_EQ(r.action, CommandLine::kRun);
  EXPECT_EQ(r.options.adminSocket, "/run/a.sock");
  EXPECT_EQ(r.options.banFile, "/var/b");
  EXPECT_EQ(r.options.motd, "/etc/m");
  EXPECT_EQ(r.options.drainSeconds, 0);
  EXPECT_EQ(r.options.idleSeconds, 300);
  // The limits' defaults are the ones the server has without the options.
  EXPECT_EQ(d.tcpMaxPerAddress, server::kPerAddressLimit);
  EXPECT_EQ(d.maxGamesPerAddress, DefaultTiming().limits.gamesPerAddress);
  EXPECT_EQ(d.sshMaxPerAddress, server::ssh::kMaxSessionsPerAddress);
  EXPECT_EQ(d.chatRate, DefaultTiming().limits.chatPerSecond);
  EXPECT_EQ(d.chatBurst, DefaultTiming().limits.chatBurst);
  // 1 is the lowest value that -ssh-max-per-address and -chat-rate take: the bad cases below
  // refuse 0 for both.
  auto l = Parse({"-tcp-max-per-address", "8", "-max-games-per-address=2", "-ssh-max-per-address", "1",
                  "-chat-rate", "1", "-chat-burst", "3"});
  ASSERT_EQ(l.action, CommandLine::kRun) << l.error;
  EXPECT_EQ(l.options.tcpMaxPerAddress, 8);
  EXPECT_EQ(l.options.maxGamesPerAddress, 2);
  EXPECT_EQ(l.options.sshMaxPerAddress, 1);
  EXPECT_EQ(l.options.chatRate, 1);
  EXPECT_EQ(l.options.chatBurst, 3);
  // Compares the whole message: for a number out of range the allowed range follows the option's
  // name.
  EXPECT_EQ(Parse({"-chat-burst", "0"}).error, "invalid value \"0\" for -chat-burst: 1 to 1000");
  // Several values sit just past a limit: 86401 is one second more than a day, and 1001 is one
  // above the highest chat rate.
  const std::vector<std::vector<std::string>> bad = {
      {"-drain-seconds", "-1"}, {"-drain-seconds", "86401"}, {"-idle-seconds", "9"}, {"-idle-seconds", "x"},
      {"-tcp-max-per-address", "0"}, {"-max-games-per-address", "-1"}, {"-ssh-max-per-address", "0"},
      {"-chat-rate", "1001"}, {"-chat-rate", "0"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_EQ(Parse(args).action, CommandLine::kError);
  }
}

TEST(ServerOptions, WebAddressAndSessionLimit) {
  // The address has a colon of its own and must come through unchanged.
  auto r = Parse({"-listen-web", "0.0.0.0:8081", "--web-max-sessions=5"});
  ASSERT_EQ(r.action, CommandLine::kRun);
  EXPECT_EQ(r.options.listenWeb, "0.0.0.0:8081");
  EXPECT_EQ(r.options.webMaxSessions, 5);
  EXPECT_EQ(Parse({}).options.webMaxSessions, server::web::kDefaultMaxSessions);
  for (const char* bad : {"0", "-3", "x"}) {
    SCOPED_TRACE(bad);
    auto e = Parse({"-web-max-sessions", bad});
    EXPECT_EQ(e.action, CommandLine::kError);
    // The listing says 64 in words while the check above uses the web server's constant, so a new
    // default has to be changed in both places.
    EXPECT_THAT(e.usage, HasSubstr("  -web-max-sessions int\n    \tmost browser players at once (default 64)\n"));
  }
}

TEST(ServerOptions, SwitchesAndLogLevel) {
  struct Case {
    std::vector<std::string> args;
    int level;
  };
  // Verbose wins over debug whenever both are on, and 1 and 0 work as true and false: "-verbose=1
  // -debug=0" gives level 2.
  const Case cases[] = {
      {{"-debug"}, 1},
      {{"--verbose"}, 2},
      {{"-debug", "-verbose"}, 2},
      {{"-debug=true"}, 1},
      {{"-debug=false"}, 0},
      {{"-verbose=1", "-debug=0"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = Parse(c.args);
    ASSERT_EQ(r.action, CommandLine::kRun);
    EXPECT_EQ(r.options.LogLevel(), c.level);
  }
}

TEST(ServerOptions, ErrorsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    CommandLine action;
    // Empty by default, so the help and version rows can leave it out; the loop then checks that
    // they report no error.
    std::string error = "";  // what an error says was wrong
  };
  // In the row with "extra", "x" is used up as the value of -listen-tcp, which makes "extra" the
  // first word that belongs to no option.
  const Case cases[] = {
      {{"-nope"}, CommandLine::kError, "unknown option -nope"},
      {{"-listen-tcp"}, CommandLine::kError, "option -listen-tcp needs a value"},
      {{"-debug=maybe"}, CommandLine::kError, "invalid value \"maybe\" for -debug"},
      {{"-loops", "x"}, CommandLine::kError, "invalid value \"x\" for -loops"},
      {{"-listen-tcp", "x", "extra", "-verbose"}, CommandLine::kError, "unexpected argument \"extra\""},  // a stray argument
      {{"-help"}, CommandLine::kHelp},
      {{"--help"}, CommandLine::kHelp},
      {{"-h"}, CommandLine::kHelp},
      {{"--version"}, CommandLine::kVersion},
      {{"-version", "-nope"}, CommandLine::kVersion},  // the first request ends the parse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = Parse(c.args);
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.error, c.error);
    // Checked for every row, so the listing must be filled in for a version request as well as for
    // help and errors.
    EXPECT_THAT(r.usage, HasSubstr("  -listen-socket string\n    \thost server on socket path (default \"\")\n"))
        << r.usage;
    EXPECT_THAT(r.usage, HasSubstr("  -verbose\n    \tenable verbose logging (default false)\n"));
    // The two literals are joined at compile time, so BRIKAL_VERSION must be a string literal.
    EXPECT_EQ(r.version, "brikal-server " BRIKAL_VERSION);
  }
}

}  // namespace
}  // namespace brikal::server

namespace brikal::server::ssh {
namespace {

TEST(SSHServerRecord, BrikalAddressPrefersTheSocketPath) {
  struct Case {
    std::string socket, tcp, want;
  };
  // The middle row decides the preference: with both given, the socket path wins. The TCP address
  // is used only when the socket is empty, and is passed on as written, with or without a port.
  const Case cases[] = {{"/tmp/s.sock", "", "/tmp/s.sock"}, {"/tmp/s.sock", ":1984", "/tmp/s.sock"}, {"", "host", "host"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const SSHServer s = NewSSHServer(":2222", "/usr/bin/brikal", c.socket, c.tcp);
    EXPECT_EQ(s.ListenAddress, ":2222");
    EXPECT_EQ(s.BrikalBinary, "/usr/bin/brikal");
    EXPECT_EQ(s.BrikalAddress, c.want);
  }
}

}  // namespace
}  // namespace brikal::server::ssh
