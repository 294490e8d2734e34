// The server's counters and their families.
#include "server/server_metrics.h"

#include <array>
#include <cstddef>
#include <string>

namespace brikal::server::counters {

namespace {

// kCount stands last in each enum, so its value is the number of reasons before it: ChatDrop gets
// two counters, for kRate (0) and kMute (1).
template <typename E>
using Counters = std::array<metrics::Counter, static_cast<std::size_t>(E::kCount)>;

struct All {
  metrics::Counter accepted, started, ended;
  Counters<Refusal> refused;
  Counters<Kick> kicks;
  Counters<ChatDrop> chat;
};

// Built on the first call, which C++ makes safe when several threads arrive at once.
All& Get() {
  static All all;
  return all;
}

// The position is the enumerator's value, so the three label lists must keep the order of their
// enums. The asserts below catch a missing label but not two swapped ones.
constexpr const char* kRefusals[] = {"address_limit", "banned",    "banned_name", "shutting_down",
                                     "server_full",   "join_rate", "game_full",   "game_limit"};
constexpr const char* kKicks[] = {"operator", "banned", "idle", "invalid_play", "failed_piece", "shutdown"};
constexpr const char* kChatDrops[] = {"rate", "mute"};
static_assert(std::size(kRefusals) == static_cast<std::size_t>(Refusal::kCount));
static_assert(std::size(kKicks) == static_cast<std::size_t>(Kick::kCount));
static_assert(std::size(kChatDrops) == static_cast<std::size_t>(ChatDrop::kCount));

// N is deduced from the counters and the labels alike, so lists of different length do not
// compile.
template <std::size_t N>
metrics::Family Labelled(std::string name, std::string help, const std::array<metrics::Counter, N>& c,
                         const char* const (&labels)[N]) {
  metrics::Family f{std::move(name), std::move(help), "reason", {}};
  for (std::size_t i = 0; i < N; ++i) f.samples.push_back({labels[i], c[i].Value()});
  return f;
}

template <typename E, std::size_t N>
void Bump(std::array<metrics::Counter, N>& c, E why) {
  // A value outside the enum's reasons is ignored: Kick::kCount is 6 and the array holds 0 to 5,
  // so it counts nothing.
  const auto i = static_cast<std::size_t>(why);
  if (i < c.size()) c[i].Add();
}

}  // namespace

void Accepted() { Get().accepted.Add(); }
void Refused(Refusal why) { Bump(Get().refused, why); }
void Kicked(Kick why) { Bump(Get().kicks, why); }
void ChatDropped(ChatDrop why) { Bump(Get().chat, why); }
void MatchStarted() { Get().started.Add(); }
void MatchEnded() { Get().ended.Add(); }

// Reasons that have not occurred are listed too. The counters are read one after another while
// others may still count, so the values need not belong to a single moment.
std::vector<metrics::Family> Families() {
  const All& a = Get();
  return {
      {"brikal_connections_accepted_total", "Player connections accepted.", "", {{"", a.accepted.Value()}}},
      Labelled("brikal_connections_refused_total", "Connections or joins refused, by reason.", a.refused, kRefusals),
      Labelled("brikal_kicks_total", "Players removed by the server or the operator, by reason.", a.kicks, kKicks),
      {"brikal_matches_started_total", "Matches started.", "", {{"", a.started.Value()}}},
      {"brikal_matches_ended_total", "Matches ended.", "", {{"", a.ended.Value()}}},
      Labelled("brikal_chat_lines_dropped_total", "Chat lines neither relayed nor logged, by reason.", a.chat, kChatDrops),
  };
}

}  // namespace brikal::server::counters
