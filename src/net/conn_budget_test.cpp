#include "net/conn_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/eventually.h"
#include "net/event_loop.h"

namespace brikal::net {
namespace {

using namespace std::chrono_literals;

// Lines that come and go at a steady level free far more than the trim's threshold over time,
// and trim nothing (a trim walks the whole heap); a drop from a high point does trim, once.
TEST(OutBudget, TrimsAfterAFallFromAHighPointOnly) {
  EventLoop loop(0);
  OutBudget budget;
  // Work runs on the loop in the order posted: once this has run, so has any trim posted before.
  auto settled = [&loop] {
    std::atomic<bool> ran{false};
    loop.Post([&ran] { ran = true; });
    return Eventually([&ran] { return ran.load(); }, 5s);
  };
  constexpr std::size_t kMiB = 1024 * 1024;
  for (int i = 0; i < 200; ++i) {
    budget.Grew(kMiB, loop);
    budget.Shrank(kMiB, loop);
  }
  ASSERT_TRUE(settled());
  EXPECT_EQ(budget.Trims(), 0);
  budget.Grew(40 * kMiB, loop);
  budget.Shrank(30 * kMiB, loop);
  EXPECT_TRUE(Eventually([&] { return budget.Trims() == 1; }, 5s)) << budget.Trims();
  budget.Shrank(10 * kMiB, loop);  // less than the threshold below the new high point
  ASSERT_TRUE(settled());
  EXPECT_EQ(budget.Trims(), 1);
  EXPECT_EQ(budget.Queued(), 0u);
  loop.Stop();
}

}  // namespace
}  // namespace brikal::net
