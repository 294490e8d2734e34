// Fair play against a real server: garbage claims that no playfield report backs reach no
// one and get their sender removed; a claim that a report backs is delivered at the next
// delivery tick.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/server_log.h"
#include "server_harness.h"
#include "wire/command.h"

namespace brikal::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int64_t Counter(const std::string& name) {
  for (const metrics::Family& f : server::ServerCounters()) {
    if (f.name == name && !f.samples.empty()) return f.samples[0].value;
  }
  ADD_FAILURE() << "no counter " << name;
  return -1;
}

TEST(HostileFair, ACheaterThatNeverClearsBuriesNoOneAndIsRemoved) {
  Harness h;
  auto cheater = h.Joined("Cheater", 1);
  auto victim = h.Joined("Victim", 1);
  ASSERT_TRUE(cheater && victim);
  ASSERT_TRUE(victim->AwaitKind<wire::GameCommandStartGame>());
  const int64_t removedBefore = Counter("brikal_players_removed_invalid_play_total");
  const int64_t droppedBefore = Counter("brikal_garbage_claims_dropped_total");

  // Sixteen lines every 50 ms for 10 s, and never a report.
  const auto end = Clock::now() + 10s;
  std::thread flood([&] {
    while (Clock::now() < end) {
      cheater->SendLine(R"({"cmd":13,"Data":{"l":16}})");
      std::this_thread::sleep_for(50ms);
    }
  });
  int64_t received = 0;
  while (Clock::now() < end + 500ms) {
    auto c = victim->Next(std::chrono::duration_cast<std::chrono::milliseconds>(end + 500ms - Clock::now()));
    if (!c) continue;
    if (const auto* g = wire::As<wire::GameCommandReceiveGarbage>(*c)) received += g->Lines;
  }
  flood.join();
  EXPECT_EQ(received, 0);

  auto d = cheater->AwaitKind<wire::GameCommandDisconnect>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Message, "Removed for invalid play");
  EXPECT_TRUE(cheater->AwaitClosed());
  int logged = 0;
  for (const std::string& line : h.LogLines()) logged += line.find("for invalid play:") != std::string::npos;
  EXPECT_EQ(logged, 1);
  EXPECT_EQ(Counter("brikal_players_removed_invalid_play_total") - removedBefore, 1);
  EXPECT_GT(Counter("brikal_garbage_claims_dropped_total") - droppedBefore, server::FairPlay::kMostOffences);
}

TEST(HostileFair, AClaimBackedByAClearIsDeliveredAtTheNextTick) {
  server::Timing timing = FastTiming().server;
  timing.garbageDelivery = 1s;
  Harness h(timing);
  auto sender = h.Joined("Sender", 1);
  auto receiver = h.Joined("Receiver", 1);
  ASSERT_TRUE(sender && receiver);
  ASSERT_TRUE(receiver->AwaitKind<wire::GameCommandStartGame>());
  // Two rows of nine, then an upright piece in the gap of both: they are gone.
  sender->SendLine(RowsOfNineLine(2));
  sender->SendLine(RowsOfNineLine(0));
  ASSERT_TRUE(sender->Barrier());
  const auto claimed = Clock::now();
  sender->SendLine(R"({"cmd":13,"Data":{"l":1}})");
  auto g = receiver->AwaitKind<wire::GameCommandReceiveGarbage>(3s);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Lines, 1);
  EXPECT_LT(Clock::now() - claimed, timing.garbageDelivery + 500ms) << "held past the next delivery tick";
}

}  // namespace
}  // namespace brikal::test
