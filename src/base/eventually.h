// Eventually: how a test waits for something another thread does, instead of a sleep tuned
// to one machine. It polls with a deadline generous enough for slow, sanitized builds.
#pragma once

#include <chrono>
#include <thread>

namespace brikal {

// Polls cond every 2 ms until it holds (true) or the limit passes (false).
template <typename F>
bool Eventually(F cond, std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace brikal
