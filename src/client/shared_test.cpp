#include "client/shared.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brikal::client {
namespace {

// Many tasks ask at once, some twice: the waiter wakes, and no request fails or waits.
TEST(DoneSignal, FirstRequestCountsTheRestChangeNothing) {
  DoneSignal done;
  EXPECT_FALSE(done.Requested());
  std::thread waiter([&] { done.Wait(); });
  std::vector<std::thread> askers;
  for (int i = 0; i < 8; ++i)
    askers.emplace_back([&] {
      done.Request();
      done.Request();
    });
  for (auto& t : askers) t.join();
  waiter.join();
  EXPECT_TRUE(done.Requested());
  done.Wait();  // returns at once after a request
}

}  // namespace
}  // namespace brikal::client
