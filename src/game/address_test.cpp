// Address classification: path separators first, then a colon, else the default port.
#include "game/address.h"

#include <gtest/gtest.h>

namespace brikal::game {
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

}  // namespace
}  // namespace brikal::game
