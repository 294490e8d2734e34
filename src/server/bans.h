// Bans: who may not join. A ban names an address, a CIDR range (IPv4 or IPv6) or a nickname,
// lasts for a duration or as long as the server runs, and carries the reason the refused see.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"

namespace brikal::server {

using WallClock = std::chrono::system_clock;

// "90s", "10m", "2h", "7d" or "0" (no end): the length, zero for none; else an error.
Result<std::chrono::seconds> ParseBanDuration(const std::string& text);

class Bans {
 public:
  struct Ban {
    std::string target;  // as given: an address, ADDRESS/BITS or a nickname
    WallClock::time_point until{};  // the epoch for no end
    std::string reason;
  };

  // Adds (or replaces) the ban on target for length (zero: no end). An empty target or a
  // malformed range is an error.
  Status Add(const std::string& target, std::chrono::seconds length, const std::string& reason, WallClock::time_point now)
      BRIKAL_EXCLUDES(mu_);
  // Whether a ban on target was lifted.
  bool Remove(const std::string& target) BRIKAL_EXCLUDES(mu_);
  // The bans in force at now, expired ones dropped.
  std::vector<Ban> List(WallClock::time_point now) BRIKAL_EXCLUDES(mu_);
  // The ban that holds for a peer at address (empty: none known) named nickname, if any.
  std::optional<Ban> Match(const std::string& address, const std::string& nickname, WallClock::time_point now)
      BRIKAL_EXCLUDES(mu_);

  // The file form: one ban a line, "TARGET UNTIL REASON" with UNTIL in seconds since the
  // epoch (0: no end). Load replaces every ban with the file's; malformed lines are skipped.
  static std::string Format(const std::vector<Ban>& bans);
  void Load(const std::string& text, WallClock::time_point now) BRIKAL_EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::vector<Ban> bans_ BRIKAL_GUARDED_BY(mu_);
};

// Whether address (an IPv4 or IPv6 address) lies in range (ADDRESS/BITS) or equals it.
bool AddressMatches(const std::string& range, const std::string& address);

}  // namespace brikal::server
