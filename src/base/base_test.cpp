// Tests of the queue, task and UTF-8 helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/saturate.h"
#include "base/task.h"
#include "base/utf8.h"

namespace brikal {
namespace {

using namespace std::chrono_literals;

TEST(Chan, BufferedSendRecvAndClose) {
  Chan<int> c(2);
  EXPECT_TRUE(c.TrySend(1));
  EXPECT_TRUE(c.TrySend(2));
  EXPECT_FALSE(c.TrySend(3));  // full
  c.Close();
  // The queue is still full here, but Send tests for closing in the same wait, so it returns false
  // instead of blocking for ever.
  EXPECT_FALSE(c.Send(4));
  EXPECT_EQ(c.Recv(), 1);  // drained after close
  EXPECT_EQ(c.Recv(), 2);
  EXPECT_EQ(c.Recv(), std::nullopt);
}

TEST(Chan, HandOverWaitsForReceiver) {
  Chan<int> c(0);
  // With capacity 0, TrySend needs more waiting receivers than queued values; here both are zero.
  EXPECT_FALSE(c.TrySend(1));  // nobody waiting
  std::atomic<bool> sent{false};
  std::thread t([&] {
    EXPECT_TRUE(c.Send(7));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  // The flag is set only after Send returns, which needs the Recv below, so a slow thread cannot
  // fail this check. The sleep just gives Send time to start waiting.
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(c.Recv(), 7);
  t.join();
  EXPECT_TRUE(sent.load());
}

TEST(Chan, RecvUntilTimesOutAndCloseWakes) {
  Chan<int> c(1);
  EXPECT_EQ(c.RecvFor(10ms), std::nullopt);
  // It passes whether Close comes before or during Recv, since the closed flag is tested under the
  // channel's lock.
  std::thread t([&] { EXPECT_EQ(c.Recv(), std::nullopt); });
  c.Close();
  t.join();
}

TEST(Mutex, CondVarTimesOutThenWakesOnNotify) {
  Mutex mu;
  CondVar cv;
  bool ready = false;
  {
    MutexLock lock(mu);
    EXPECT_FALSE(cv.WaitUntil(mu, std::chrono::steady_clock::now() + 10ms, [&] { return ready; }));
  }
  std::thread t([&] {
    MutexLock lock(mu);
    ready = true;
    cv.NotifyAll();
  });
  {
    MutexLock lock(mu);
    // The flag changes under the mutex, so a notification sent before this wait is not missed: the
    // condition is already true. The 60 seconds are only an upper limit.
    EXPECT_TRUE(cv.WaitUntil(mu, std::chrono::steady_clock::now() + 60s, [&] { return ready; }));
  }
  t.join();
}

TEST(Task, StopWakesSleepAndJoins) {
  // Starts true, so the test passes only if SleepFor itself reported a sleep cut short.
  std::atomic<bool> fullSleep{true};
  auto t = Task::Start([&](const StopToken& st) { fullSleep = st.SleepFor(60s); });
  ASSERT_TRUE(t.ok());
  t->RequestStop();
  t->Join();
  EXPECT_FALSE(fullSleep.load());
}

TEST(Task, StopCallbackRunsOnceAndReplacingStopsTheOldTask) {
  // The channel and counters are declared before the tasks that refer to them, so they are
  // destroyed after them.
  Chan<int> wake(0);
  std::atomic<int> stops{0};
  std::atomic<bool> ended{false};
  auto first = Task::Start([&](const StopToken&) {
    wake.Recv();  // blocked elsewhere than on its token
    ended = true;
  });
  ASSERT_TRUE(first.ok());
  first->OnStop([&] {
    ++stops;
    wake.Close();
  });
  Task held = std::move(first.value());
  auto second = Task::Start([](const StopToken& st) { st.SleepFor(60s); });
  ASSERT_TRUE(second.ok());
  // The callback closes the channel, which ends the blocked Recv; without it the join would hang.
  held = std::move(second.value());  // stops and joins the first
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(stops.load(), 1);
  held.RequestStop();
  held.Join();
  EXPECT_FALSE(held.Joinable());
  EXPECT_EQ(stops.load(), 1);
}

TEST(Utf8, RepairAndCount) {
  struct Case {
    std::string in, repaired;
    std::size_t runes;
  } cases[] = {
      {"abc", "abc", 3},
      {"\xC3\xA9", "\xC3\xA9", 1},
      {"a\xFFz", "a\xEF\xBF\xBDz", 3},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},          // truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Each bad byte becomes its own U+FFFD, so the three-byte surrogate counts as 3 runes.
    EXPECT_EQ(utf8::Repair(c.in), c.repaired);
    EXPECT_EQ(utf8::Count(c.in), c.runes);
    EXPECT_TRUE(utf8::Valid(utf8::Repair(c.in)));
  }
  // The limit counts runes, not bytes: two runes here take three bytes.
  EXPECT_EQ(utf8::Prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
}

TEST(Saturate, NeverOverflows) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(SatAdd(kMax, 1), kMax);
  EXPECT_EQ(SatAdd(kMin, -1), kMin);
  EXPECT_EQ(SatSub(kMin, 1), kMin);
  // The true product is negative and too large to hold, so it stops at the minimum.
  EXPECT_EQ(SatMul(kMax, -2), kMin);
  EXPECT_EQ(SatAdd(2, 3), 5);
}

}  // namespace
}  // namespace brikal
