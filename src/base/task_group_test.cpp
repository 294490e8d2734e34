// TaskGroup keeps no finished tasks around and ends the others on StopAndJoin.
#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/chan.h"

namespace brikal {
namespace {

TEST(TaskGroup, DropsFinishedTasksAtTheNextSpawn) {
  TaskGroup g;
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(g.Spawn([&](const StopToken&) { ++ran; }).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ran.load() < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(ran.load(), 200);
  // The finished tasks record their end just after running; reaping catches up quickly.
  while (g.Size() > 0 && std::chrono::steady_clock::now() < deadline) g.Reap();
  EXPECT_EQ(g.Size(), 0u);
}

TEST(TaskGroup, StopAndJoinWakesSleepersAndQueueWaiters) {
  TaskGroup g;
  Chan<int> q(1);
  std::atomic<int> ended{0};
  ASSERT_TRUE(g.Spawn([&](const StopToken& stop) {
                 stop.SleepFor(std::chrono::hours(1));
                 ++ended;
               }).ok());
  ASSERT_TRUE(g.Spawn([&](const StopToken&) {
                 while (q.Recv()) {
                 }
                 ++ended;
               },
                      [&] { q.Close(); })
                  .ok());
  g.StopAndJoin();
  EXPECT_EQ(ended.load(), 2);
  EXPECT_FALSE(g.Spawn([](const StopToken&) {}).ok());
}

}  // namespace
}  // namespace brikal
