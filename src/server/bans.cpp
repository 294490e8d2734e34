// Bans, their matching and their file form.
#include "server/bans.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

namespace brikal::server {

namespace {

// A parsed range: the address in network byte order, of which IPv4 uses the first 4 bytes, and the
// number of leading bits that count.
struct Network {
  int family = 0;
  unsigned char bytes[16] = {};
  int bits = 0;
};

// An address, IPv4 mapped into IPv6 counting as IPv4, with an optional "/BITS".
std::optional<Network> ParseNetwork(const std::string& text) {
  Network n;
  std::string addr = text;
  // Stays -1 when there is no slash, which later becomes the full length, 32 or 128.
  int bits = -1;
  if (const auto slash = text.find('/'); slash != std::string::npos) {
    addr = text.substr(0, slash);
    const std::string b = text.substr(slash + 1);
    const auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
    if (b.empty() || ec != std::errc() || end != b.data() + b.size() || bits < 0) return std::nullopt;
  }
  if (!addr.empty() && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  if (::inet_pton(AF_INET, addr.c_str(), n.bytes) == 1) {
    n.family = AF_INET;
    n.bits = bits < 0 ? 32 : bits;
    if (n.bits > 32) return std::nullopt;
    return n;
  }
  if (::inet_pton(AF_INET6, addr.c_str(), n.bytes) != 1) return std::nullopt;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(n.bytes, kMapped, 12) == 0) {
    std::memmove(n.bytes, n.bytes + 12, 4);
    n.family = AF_INET;
    n.bits = bits < 0 ? 32 : std::max(0, bits - 96);
    return bits > 128 ? std::nullopt : std::optional<Network>(n);
  }
  n.family = AF_INET6;
  n.bits = bits < 0 ? 128 : bits;
  if (n.bits > 128) return std::nullopt;
  return n;
}

// Add, Load and Match all sort targets with this test, so one with a dot, colon or slash is
// handled as an address and not compared with nicknames.
bool LooksLikeAddress(const std::string& target) {
  return target.find_first_of(".:/") != std::string::npos;
}

// The epoch marks a ban without end and is tested first, as the comparison alone would count it as
// long over.
bool Expired(const Bans::Ban& b, WallClock::time_point now) {
  return b.until != WallClock::time_point{} && b.until <= now;
}

}  // namespace

bool AddressMatches(const std::string& range, const std::string& address) {
  const auto r = ParseNetwork(range);
  const auto a = ParseNetwork(address);
  if (!r || !a || r->family != a->family) return false;
  const int whole = r->bits / 8, rest = r->bits % 8;
  if (std::memcmp(r->bytes, a->bytes, whole) != 0) return false;
  // Full-length prefixes must leave here: with 128 bits, whole is 16, one past the end of bytes.
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (r->bytes[whole] & mask) == (a->bytes[whole] & mask);
}

// The last character is the unit and from_chars must consume all before it, so "1.5h" fails at the
// dot. For "2h", n is 2, unit 3600 and the result 7200 s. An unknown unit stays 0 and is caught
// before the division by it.
Result<std::chrono::seconds> ParseBanDuration(const std::string& text) {
  if (text == "0") return std::chrono::seconds{0};
  if (text.size() < 2) return Error{"bad duration \"" + text + "\" (like 90s, 10m, 2h, 7d or 0)"};
  int64_t n = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [p, ec] = std::from_chars(text.data(), end, n);
  int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
  }
  // Ten years at most: beyond that it is "0" meant otherwise, and no sum can overflow.
  if (ec != std::errc() || p != end || n <= 0 || unit == 0 || n > 3650 * 86400 / unit) {
    return Error{"bad duration \"" + text + "\" (like 90s, 10m, 2h, 7d or 0)"};
  }
  return std::chrono::seconds{n * unit};
}

Status Bans::Add(const std::string& target, std::chrono::seconds length, const std::string& reason,
                 WallClock::time_point now) {
  // Blanks are refused because the file form separates its fields with them.
  if (target.empty() || target.find_first_of(" \t\r\n") != std::string::npos) return Error{"bad target"};
  if (LooksLikeAddress(target) && !ParseNetwork(target)) return Error{"bad address or range \"" + target + "\""};
  Ban b{target, length.count() == 0 ? WallClock::time_point{} : now + length, reason};
  MutexLock lock(mu_);
  std::erase_if(bans_, [&](const Ban& o) { return o.target == target; });
  bans_.push_back(std::move(b));
  return {};
}

bool Bans::Remove(const std::string& target) {
  MutexLock lock(mu_);
  return std::erase_if(bans_, [&](const Ban& o) { return o.target == target; }) > 0;
}

// Expired bans are erased from the stored list here too, while Match only skips them.
std::vector<Bans::Ban> Bans::List(WallClock::time_point now) {
  MutexLock lock(mu_);
  std::erase_if(bans_, [&](const Ban& b) { return Expired(b, now); });
  return bans_;
}

// Bans are tried in stored order and the first hit wins. The result is a copy, so it stays valid
// after the lock is released.
std::optional<Bans::Ban> Bans::Match(const std::string& address, const std::string& nickname,
                                     WallClock::time_point now) {
  MutexLock lock(mu_);
  for (const Ban& b : bans_) {
    if (Expired(b, now)) continue;
    const bool hit = LooksLikeAddress(b.target) ? !address.empty() && AddressMatches(b.target, address)
                                                : !nickname.empty() && b.target == nickname;
    if (hit) return b;
  }
  return std::nullopt;
}

std::string Bans::Format(const std::vector<Ban>& bans) {
  std::string out;
  for (const Ban& b : bans) {
    const auto until = b.until == WallClock::time_point{}
                           ? 0
                           : std::chrono::duration_cast<std::chrono::seconds>(b.until.time_since_epoch()).count();
    out += b.target + " " + std::to_string(until) + " " + b.reason + "\n";
  }
  return out;
}

// Parsing fills a separate list before the lock is taken, so other callers see either the old bans
// or the new ones.
void Bans::Load(const std::string& text, WallClock::time_point now) {
  std::vector<Ban> loaded;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Ban b;
    int64_t until = -1;
    if (!(words >> b.target >> until) || until < 0) continue;
    if (LooksLikeAddress(b.target) && !ParseNetwork(b.target)) continue;
    // The reason is the rest of the line, spaces included; without one it stays empty and the ban
    // is kept.
    std::getline(words >> std::ws, b.reason);
    b.until = until == 0 ? WallClock::time_point{} : WallClock::time_point{std::chrono::seconds{until}};
    if (!Expired(b, now)) loaded.push_back(std::move(b));
  }
  MutexLock lock(mu_);
  bans_ = std::move(loaded);
}

}  // namespace brikal::server
