// What the SSH service takes from its options and from the peer: the listen address with its
// default port, the client program, and the terminal type the client gets.
#include "server/hosted/ssh/ssh_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "server/hosted/ssh/session.h"
#include "server/hosted/terminal.h"

namespace brikal::server::ssh {
namespace {

// An address with its own port must come back unchanged, so ":22" stays ":22"; only a missing or
// empty port is filled in.
TEST(SSHListenAddress, BareHostsAndEmptyPortsGetPort2222) {
  struct Case {
    std::string given, want;
  };
  // Colons inside brackets belong to the IPv6 host: "[::1]" has no port yet and gains one, with
  // its brackets kept.
  const Case cases[] = {
      {"", ":2222"},
      {":", ":2222"},
      {":22", ":22"},
      {"localhost", "localhost:2222"},
      {"localhost:", "localhost:2222"},
      {"g.sock", "g.sock:2222"},  // no separator: a host name, as for listen-tcp
      {"0.0.0.0:2200", "0.0.0.0:2200"},
      {"[::1]", "[::1]:2222"},
      {"[::1]:", "[::1]:2222"},
      {"[::1]:2022", "[::1]:2022"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto r = SSHListenAddress(c.given);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, c.want);
  }
  // The slash makes this a socket path, while "g.sock" above passes as a host name. The message
  // repeats the text as given.
  auto path = SSHListenAddress("/run/brikal/ssh.sock");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().message, "failed to listen on /run/brikal/ssh.sock: SSH is served on TCP addresses only");
}

TEST(CleanTerm, PlainTerminalNamesPassOthersBecomeXterm) {
  struct Case {
    std::string given, want;
  };
  // A dot may stand inside a name but not first, which rejects ".."; a slash, space or newline
  // fails the character check. The last case is one byte over the limit of 64.
  const Case cases[] = {
      {"xterm-256color", "xterm-256color"},
      {"tmux-256color", "tmux-256color"},
      {"screen.xterm-new", "screen.xterm-new"},
      {"vt100", "vt100"},
      {"", "xterm"},
      {"../../tmp/evil", "xterm"},
      {"..", "xterm"},
      {"a b", "xterm"},
      {"xterm\n", "xterm"},
      {std::string(65, 'x'), "xterm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(hosted::CleanTerm(c.given), c.want);
  }
}

// The path must be absolute because Terminal::Start changes to the service's home before running
// the client, so a relative one would be looked up there.
TEST(FindClient, GivenPathMustBeAnExecutableFileAndBecomesAbsolute) {
  auto sh = FindClient("/bin/sh");
  ASSERT_TRUE(sh.ok()) << sh.error().message;
  EXPECT_EQ(*sh, "/bin/sh");

  // The working directory belongs to the whole process, so it is restored before the result is
  // checked: a failed ASSERT returns at once and would leave later tests in "/".
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir("/"), 0);
  auto relative = FindClient("./bin/sh");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(relative.ok()) << relative.error().message;
  EXPECT_EQ(*relative, "/bin/sh");

  // One case each for a missing file, a file without execute permission, and a directory, whose
  // execute bits mean search and so do not make it a program.
  for (const char* bad : {"/nonexistent/brikal", "/etc/passwd", "/tmp"}) {
    SCOPED_TRACE(bad);
    auto r = FindClient(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, std::string("failed to find the brikal client: ") + bad + " is not an executable file");
  }
}

}  // namespace
}  // namespace brikal::server::ssh
