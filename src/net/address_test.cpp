// Address classification: path separators first, then a colon, else the default port.
#include "net/address.h"
#include "base/host_port.h"

#include <gtest/gtest.h>

namespace brikal::net {
namespace {

TEST(Address, NetworkAndAddress) {
  const struct {
    const char* in;
    NetworkAddress want;
  } cases[] = {
      {"localhost", {"tcp", "localhost:1984"}},
      {"localhost:4000", {"tcp", "localhost:4000"}},
      {":4000", {"tcp", ":4000"}},
      {"/tmp/g.sock", {"unix", "/tmp/g.sock"}},
      {"C:\\games\\g.sock", {"unix", "C:\\games\\g.sock"}},
      {"a/b:1", {"unix", "a/b:1"}},
      {"g.sock", {"tcp", "g.sock:1984"}},
      {"", {"tcp", ":1984"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NetworkAndAddress(c.in), c.want);
  }
}

// Only plain digits with a value from 0 to 65535 pass. Leading zeros are allowed, so "00080" is
// 80, but signs, spaces, hex and exponents are not.
TEST(Address, ParsePort) {
  const struct {
    const char* in;
    std::optional<int> want;
  } cases[] = {
      {"1984", 1984}, {"0", 0}, {"65535", 65535}, {"00080", 80},
      {"65536", std::nullopt}, {"99999", std::nullopt}, {"100000", std::nullopt},
      {"", std::nullopt}, {" 4000", std::nullopt}, {"4000 ", std::nullopt}, {"+4000", std::nullopt},
      {"-1", std::nullopt}, {"http", std::nullopt}, {"4e3", std::nullopt}, {"0x50", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParsePort(c.in), c.want);
  }
}

// The last colon divides, so "a:b:c" gives "a:b" and "c". Brackets around an IPv6 host are
// dropped, and text without a colon is all host.
TEST(Address, SplitHostPort) {
  const struct {
    const char* in;
    const char* host;
    const char* port;
  } cases[] = {
      {"example.org:1984", "example.org", "1984"}, {"[::1]:6060", "::1", "6060"},
      {":2222", "", "2222"}, {"127.0.0.1:", "127.0.0.1", ""}, {"host", "host", ""},
      {"a:b:c", "a:b", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const HostPort hp = SplitHostPort(c.in);
    EXPECT_EQ(hp.host, c.host);
    EXPECT_EQ(hp.port, c.port);
  }
}

}  // namespace
}  // namespace brikal::net
