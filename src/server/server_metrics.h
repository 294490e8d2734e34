// The server's own counters for /metrics: connections accepted and refused by reason, kicks by
// reason, matches started and ended, chat lines dropped by reason. Lock-free; any task counts.
#pragma once

#include <vector>

#include "base/metrics.h"

namespace brikal::server::counters {

// Why a connection or a join was refused.
enum class Refusal { kAddressLimit, kBanned, kBannedName, kShuttingDown, kServerFull, kJoinRate, kGameFull, kGameLimit, kCount };
// Why the server removed a player.
enum class Kick { kOperator, kBanned, kIdle, kInvalidPlay, kFailedPiece, kShutdown, kCount };
// Why a chat line was neither relayed nor logged.
enum class ChatDrop { kRate, kMute, kCount };

void Accepted();
void Refused(Refusal why);
void Kicked(Kick why);
void ChatDropped(ChatDrop why);
void MatchStarted();
void MatchEnded();

// The families above, as the diagnostics pages print them.
std::vector<metrics::Family> Families();

}  // namespace brikal::server::counters
