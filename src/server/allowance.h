// Allowance: a token bucket for what one player may ask of the server per second (chat lines,
// renames, statistics, log lines), so that no player can make the server relay or log more
// than its share however fast it sends.
#pragma once

#include <algorithm>
#include <chrono>


namespace brikal::server {

struct Allowance {
  double tokens = -1;  // below 0: not used yet, a full burst
  std::chrono::steady_clock::time_point at{};
  bool told = false;  // the sender was told it ran out, in this burst

  // Takes one token from a bucket of burst tokens refilled at perSecond; false when it is used
  // up. A pause long enough to refill the bucket ends a burst (told is cleared).
  bool Take(std::chrono::steady_clock::time_point now, double perSecond, double burst) {
    if (tokens < 0) {
      tokens = burst;
    } else {
      const double seconds = std::chrono::duration<double>(now - at).count();
      tokens = std::min(burst, tokens + std::max(0.0, seconds) * perSecond);
    }
    at = now;
    if (tokens >= burst) told = false;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
  }
};

}  // namespace brikal::server
