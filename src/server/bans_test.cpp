/*
 * Checks address matching, duration parsing and the life of a ban from Add through Match to its
 * saved form and back. Times are passed in, computed from one fixed instant, so expiry is tested
 * to the second without waiting. The first test runs a table through AddressMatches; the second
 * formats the bans of one Bans object and loads the text into another.
 */
#include "server/bans.h"

#include <gtest/gtest.h>

namespace brikal::server {
namespace {

using namespace std::chrono_literals;

// The /9 and /57 rows cut through a byte: 57 bits are 7 whole bytes and the top bit of the eighth,
// set in 0xff but not in 0x7f. The last two ranges are malformed and match nothing.
TEST(Bans, RangesOfBothFamilies) {
  struct Case {
    const char* range;
    const char* address;
    bool match;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"192.0.2.0/24", "192.0.2.255", true},
      {"192.0.2.0/24", "192.0.3.0", false},
      {"10.128.0.0/9", "10.200.1.1", true},
      {"10.128.0.0/9", "10.127.1.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8:0:80::/57", "2001:db8:0:ff::1", true},
      {"2001:db8:0:80::/57", "2001:db8:0:7f::1", false},
      {"[2001:db8::1]", "2001:db8::1", true},
      {"::ffff:192.0.2.0/120", "192.0.2.9", true},  // mapped IPv4 counts as IPv4
      {"192.0.2.0/24", "::ffff:192.0.2.9", true},
      {"192.0.2.0/24", "2001:db8::1", false},
      {"192.0.2.0/33", "192.0.2.1", false},
      {"192.0.2.0/x", "192.0.2.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressMatches(c.range, c.address), c.match) << c.range << " " << c.address;
}

TEST(Bans, DurationsExpiryAndTheFileForm) {
  EXPECT_EQ(ParseBanDuration("90s").value(), 90s);
  EXPECT_EQ(ParseBanDuration("10m").value(), 600s);
  EXPECT_EQ(ParseBanDuration("2h").value(), 7200s);
  EXPECT_EQ(ParseBanDuration("7d").value(), 604800s);
  EXPECT_EQ(ParseBanDuration("0").value(), 0s);
  // "99999999999d" fits in 64 bits but exceeds the ten-year limit; "0s" fails because only a bare
  // "0" means no end.
  for (const char* bad : {"", "s", "5", "-5m", "5w", "1.5h", "99999999999d", "0s"}) EXPECT_FALSE(ParseBanDuration(bad)) << bad;

  const auto t0 = WallClock::time_point{std::chrono::seconds{1'800'000'000}};
  Bans bans;
  ASSERT_TRUE(bans.Add("198.51.100.0/24", 60s, "flood", t0).ok());
  ASSERT_TRUE(bans.Add("Mallory", 0s, "troll", t0).ok());
  // The dots make this an address, so it is refused rather than stored as a nickname.
  EXPECT_FALSE(bans.Add("1.2.3.999", 60s, "", t0).ok());
  EXPECT_EQ(bans.Match("198.51.100.4", "Ann", t0 + 59s)->reason, "flood");
  EXPECT_FALSE(bans.Match("198.51.100.4", "Ann", t0 + 60s));  // lifted when its time is up
  EXPECT_EQ(bans.Match("", "Mallory", t0 + 1000h)->reason, "troll");
  EXPECT_FALSE(bans.Match("", "Mallory2", t0));

  const std::string file = Bans::Format(bans.List(t0));
  EXPECT_EQ(file, "198.51.100.0/24 1800000060 flood\nMallory 0 troll\n");
  Bans read;
  // At t0 + 61 s the first ban is one second past its end; "garbage" has no UNTIL field.
  read.Load(file + "garbage\n1.2.3.999 0 bad\n", t0 + 61s);
  ASSERT_EQ(read.List(t0 + 61s).size(), 1u);  // the expired and the malformed are dropped
  EXPECT_EQ(read.List(t0 + 61s)[0].target, "Mallory");
  EXPECT_TRUE(read.Remove("Mallory"));
  EXPECT_FALSE(read.Remove("Mallory"));
}

}  // namespace
}  // namespace brikal::server
