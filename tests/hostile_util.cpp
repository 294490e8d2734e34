// Bystanders, the scale factor and process figures for the hostile-peer tests.
#include "hostile_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/utf8.h"
#include "mino/matrix.h"

#ifndef BRIKAL_HOSTILE_SCALE
#define BRIKAL_HOSTILE_SCALE 100
#endif

namespace brikal::test {

// Works in whole percent: 2000 at 25 gives 500, while 3 at 25 gives 0 and is raised to 1, so a
// scaled loop still runs at least once. An environment value that atoll reads as zero or less,
// text included, counts as 1 percent.
int64_t Scaled(int64_t count) {
  int64_t percent = BRIKAL_HOSTILE_SCALE;
  if (const char* env = std::getenv("BRIKAL_HOSTILE_SCALE")) percent = std::atoll(env);
  if (percent <= 0) percent = 1;
  const int64_t n = count * percent / 100;
  return n < 1 ? 1 : n;
}

// Ann's join with game 0 creates the arena, and its ID is then looked up by name so that Ben can
// join the same game. Each early return leaves ok_ false and peers possibly short or holding a
// null, so callers must check ok() before using them.
Bystanders::Bystanders(Harness& h) : h_(h) {
  wire::ListedGame arenaListing;
  arenaListing.Name = "Arena";
  int64_t first = 0;
  peers.push_back(h.Joined("Ann", 0, arenaListing, &first));
  if (!peers.back()) return;
  for (const auto& g : h.server().ListGames()) {
    if (g.Name == "Arena") arena = g.ID;
  }
  if (arena == 0) return;
  peers.push_back(h.Joined("Ben", arena));
  peers.push_back(h.Joined("Cat", 1));
  peers.push_back(h.Joined("Dan", 1));
  for (auto& p : peers) {
    if (!p || !p->AwaitKind<wire::GameCommandStartGame>()) return;
  }
  ok_ = true;
}

// The ASSERT macros return from this function alone; the calling test runs on after a failure.
void Bystanders::ExpectHealthy(std::vector<std::string>* seen) {
  ASSERT_TRUE(ok_);
  const char* names[] = {"Ann", "Ben", "Cat", "Dan"};
  for (std::size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Peer& p = *peers[i];
    ASSERT_TRUE(p.Barrier(seen));
    // Players who left may still be in the next pass or two; then only these two remain.
    const std::size_t base = i < 2 ? 0 : 2;
    const std::vector<std::string> want = {names[base], names[base + 1]};
    bool anyOut = false;
    // The names are compared in the order the broadcast holds them, so Ann must come before Ben
    // and Cat before Dan. anyOut is reset for each broadcast, and Await stops at the first match,
    // so it ends up describing the matching one.
    auto u = p.Await([&](const wire::GameCommandInterface& c) {
      const auto* um = wire::As<wire::GameCommandUpdateMatrix>(c);
      if (!um) return false;
      std::vector<std::string> got;
      anyOut = false;
      for (const auto& [id, m] : um->Matrixes) {
        got.push_back(m ? m->PlayerName : "");
        anyOut = anyOut || !m || m->GameOver;
      }
      return got == want;
    });
    ASSERT_TRUE(u) << "no broadcast with exactly " << want[0] << " and " << want[1];
    EXPECT_FALSE(anyOut);
  }
  auto fresh = h_.Dial();
  ASSERT_TRUE(fresh);
  fresh->SendLine(R"({"cmd":16,"Data":{}})");
  auto list = fresh->AwaitKind<wire::GameCommandListGames>();
  ASSERT_TRUE(list);
  EXPECT_GE(list->Games.size(), 3u);
}

bool ValidUTF8(const std::string& s) {
  // Smallest code point that needs n continuation bytes, indexed by n. It exposes overlong forms:
  // C0 80 decodes to 0, below the 0x80 required for n = 1.
  constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    uint32_t r;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, r = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, r = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, r = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // the sequence is cut off
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      r = (r << 6) | (cc & 0x3F);
    }
    // Surrogates (D800 to DFFF) and values past 10FFFF fit the bit pattern but are not valid code
    // points.
    if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// A process that is gone leaves every figure at -1, since neither the status file nor the fd
// directory opens.
ProcFigures FiguresOf(pid_t pid) {
  ProcFigures f;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> f.threads;
    if (key == "VmRSS:") status >> f.rssKB;
  }
  std::error_code ec;
  int64_t fds = 0;
  // The count is kept only if the whole walk succeeds, so a partial one is never reported. For the
  // calling process itself it includes the descriptor that this walk holds open.
  for (std::filesystem::directory_iterator it(dir + "/fd", ec), end; !ec && it != end; it.increment(ec)) ++fds;
  if (!ec) f.fds = fds;
  return f;
}

}  // namespace brikal::test
