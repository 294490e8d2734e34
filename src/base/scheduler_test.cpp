// Scheduler: deadline order, cancelling and waiting on Close (from outside and from a
// callback), a blocked callback not holding up other groups, and the timer slack's batches.
#include "base/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/eventually.h"

namespace brikal {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::shared_ptr<Scheduler> Make(int workers, int maxWorkers = 0) {
  auto s = Scheduler::Start(workers, maxWorkers);
  EXPECT_TRUE(s.ok());
  return s.ok() ? *s : nullptr;
}

TEST(Scheduler, RunsByDeadlineNotByArrival) {
  auto s = Make(1);
  Scheduler::Group g(s);
  std::mutex mu;
  std::vector<int> order;
  std::vector<Clock::duration> early;
  const auto base = Clock::now() + 30ms;
  for (int i : {3, 1, 2, 0}) {
    const auto when = base + i * 10ms;
    ASSERT_TRUE(g.At(when, [&, i, when] {
      std::lock_guard l(mu);
      order.push_back(i);
      if (Clock::now() < when) early.push_back(when - Clock::now());
    }));
  }
  ASSERT_TRUE(Eventually([&] { return g.Pending() == 0; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(early.empty());
}

TEST(Scheduler, CloseCancelsPendingAndWaitsForRunning) {
  auto s = Make(2);
  Scheduler::Group g(s);
  std::atomic<bool> release{false}, started{false}, finished{false}, later{false};
  ASSERT_TRUE(g.At(Clock::now(), [&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    finished = true;
  }));
  ASSERT_TRUE(g.At(Clock::now() + 50ms, [&] { later = true; }));
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  g.Close();
  EXPECT_TRUE(finished);  // Close returned only after the running callback
  releaser.join();
  EXPECT_FALSE(g.At(Clock::now(), [&] { later = true; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(later);
  EXPECT_EQ(g.Pending(), 0u);
}

TEST(Scheduler, CancelDropsOnePendingEntry) {
  auto s = Make(1);
  Scheduler::Group g(s), other(s);
  std::atomic<int> ran{0};
  const auto when = Clock::now() + 30ms;
  const auto dropped = g.At(when, [&] { ran += 100; });
  const auto kept = g.At(when, [&] { ran += 1; });
  const auto foreign = other.At(when, [&] { ran += 10; });
  ASSERT_NE(dropped, 0u);
  ASSERT_NE(dropped, kept);
  EXPECT_FALSE(g.Cancel(foreign)) << "another group's entry";
  EXPECT_TRUE(g.Cancel(dropped));
  EXPECT_FALSE(g.Cancel(dropped)) << "only once";
  EXPECT_EQ(g.Pending(), 1u);
  ASSERT_TRUE(Eventually([&] { return g.Pending() == 0 && other.Pending() == 0; }));
  EXPECT_EQ(ran, 11);
  EXPECT_FALSE(g.Cancel(kept)) << "it has run";
}

TEST(Scheduler, CallbackMayCloseItsOwnGroup) {
  auto s = Make(1);
  auto g = std::make_unique<Scheduler::Group>(s);
  std::atomic<bool> closed{false}, other{false};
  const auto when = Clock::now() + 50ms;
  ASSERT_TRUE(g->At(when + 50ms, [&] { other = true; }));
  ASSERT_TRUE(g->At(when, [&] {
    g->Close();
    closed = true;
  }));
  ASSERT_TRUE(Eventually([&] { return closed.load(); }));
  ASSERT_TRUE(Eventually([&] { return g->Pending() == 0; }));
  EXPECT_FALSE(other);
  g.reset();
}

TEST(Scheduler, BlockedCallbackDoesNotHoldUpOthers) {
  // With a slack the entries due together form one batch for one worker; a callback that
  // blocks must still not hold up the rest of its batch.
  for (const auto slack : {Clock::duration::zero(), Clock::duration(30ms)}) {
    SCOPED_TRACE(slack.count());
    auto s = Make(1, 2);
    Scheduler::Group stuck(s, slack), fine(s, slack);
    std::atomic<bool> release{false}, ran{false};
    const auto when = Clock::now() + 5ms;
    ASSERT_TRUE(stuck.At(when, [&] {
      while (!release) std::this_thread::sleep_for(1ms);
    }));
    ASSERT_TRUE(fine.At(when, [&] { ran = true; }));
    EXPECT_TRUE(Eventually([&] { return ran.load(); }));
    release = true;
  }
}

TEST(Scheduler, SlackGathersEntriesOnRoundedDeadlines) {
  constexpr auto kSlack = 200ms;
  auto s = Make(2);
  Scheduler::Group a(s, kSlack), b(s, kSlack);
  // A start on the slack's grid, so that the three deadlines share one rounded instant.
  const auto since = (Clock::now() + 50ms).time_since_epoch();
  const Clock::time_point base((since / kSlack + 1) * kSlack);
  std::mutex mu;
  std::vector<std::thread::id> threads;
  std::vector<Clock::time_point> ran;
  for (int i = 0; i < 3; ++i) {
    Scheduler::Group& g = i % 2 == 0 ? a : b;
    ASSERT_TRUE(g.At(base + 10ms + i * 60ms, [&] {
      std::lock_guard l(mu);
      threads.push_back(std::this_thread::get_id());
      ran.push_back(Clock::now());
    }));
  }
  ASSERT_TRUE(Eventually([&] { return a.Pending() + b.Pending() == 0; }));
  ASSERT_EQ(ran.size(), 3u);
  for (const auto t : ran) EXPECT_GE(t, base + kSlack);  // none before the rounded deadline
  // One wake-up ran the batch: one worker took every entry.
  EXPECT_EQ(threads[1], threads[0]);
  EXPECT_EQ(threads[2], threads[0]);
}

}  // namespace
}  // namespace brikal
