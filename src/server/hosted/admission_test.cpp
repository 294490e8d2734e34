// Admission's budgets: handshakes per address and in all (the biggest holder makes room),
// sessions in all and per address, and refusals logged once per address a minute.
#include "server/hosted/admission.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brikal::server::hosted {
namespace {

struct Fixture {
  std::vector<std::string> log;
  std::vector<std::string> evicted;
  Admission a{"web", {.sessions = 3, .perAddress = 2, .startupsPerAddress = 2, .startups = 4},
              [this](const std::string& line) { log.push_back(line); }};

  std::unique_ptr<Admission::Ticket> Arrive(const std::string& host, int port) {
    const std::string peer = host + ":" + std::to_string(port);
    return a.Arrive(host, peer, [this, peer] { evicted.push_back(peer); });
  }
};

TEST(Admission, TheBiggestHolderOfHandshakesMakesRoom) {
  Fixture f;
  auto a1 = f.Arrive("10.0.0.1", 1);
  auto a2 = f.Arrive("10.0.0.1", 2);
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(f.Arrive("10.0.0.1", 3), nullptr);  // its two handshakes already
  auto b1 = f.Arrive("10.0.0.2", 1);
  auto c1 = f.Arrive("10.0.0.3", 1);
  ASSERT_TRUE(b1 && c1);
  EXPECT_EQ(f.a.Startups(), 4);
  auto d1 = f.Arrive("10.0.0.4", 1);  // full: 10.0.0.1 holds the most, its oldest goes
  ASSERT_TRUE(d1);
  EXPECT_EQ(f.evicted, std::vector<std::string>{"10.0.0.1:1"});
  EXPECT_FALSE(a1->Promote());  // closing: it never becomes a session
  a1.reset();
  EXPECT_EQ(f.a.Startups(), 4);
  EXPECT_EQ(f.Arrive("10.0.0.2", 2), nullptr);  // everyone holds one, as it does: nobody makes room
  auto e1 = f.Arrive("10.0.0.5", 1);           // a new address: the oldest of those holding one goes
  ASSERT_TRUE(e1);
  EXPECT_EQ(f.evicted, (std::vector<std::string>{"10.0.0.1:1", "10.0.0.1:2"}));
}

TEST(Admission, SessionsAreCountedInAllAndPerAddressFromPromotion) {
  Fixture f;
  auto a1 = f.Arrive("10.0.0.1", 1), a2 = f.Arrive("10.0.0.1", 2);
  ASSERT_TRUE(a1->Promote() && a2->Promote());
  EXPECT_EQ(f.a.Sessions(), 2);
  EXPECT_EQ(f.a.Startups(), 0);
  EXPECT_EQ(f.Arrive("10.0.0.1", 3), nullptr);  // two sessions from it already
  auto b1 = f.Arrive("10.0.0.2", 1), b2 = f.Arrive("10.0.0.2", 2);
  ASSERT_TRUE(b1 && b2);
  EXPECT_TRUE(b1->Promote());
  EXPECT_FALSE(b2->Promote());  // three in all
  EXPECT_EQ(f.Arrive("10.0.0.3", 1), nullptr);
  a1.reset();
  EXPECT_EQ(f.a.Sessions(), 2);
  auto c1 = f.Arrive("10.0.0.3", 1);
  ASSERT_TRUE(c1);
  EXPECT_TRUE(c1->Promote());
}

TEST(Admission, RefusalsAreLoggedOncePerAddressAMinute) {
  Fixture f;
  auto a1 = f.Arrive("10.0.0.1", 1), a2 = f.Arrive("10.0.0.1", 2);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(f.Arrive("10.0.0.1", 10 + i), nullptr);
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_EQ(f.log[0], "web refused 10.0.0.1:10: 2 handshakes from 10.0.0.1 already (further refusals of 10.0.0.1 "
                      "unlogged for a minute)");
}

}  // namespace
}  // namespace brikal::server::hosted
