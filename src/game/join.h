// The client's join handshake: from a connection to a started ClientGame.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/timer.h"
#include "game/timing.h"
#include "game/client_game.h"
#include "net/conn.h"
#include "wire/command.h"

namespace brikal::game {

// Sends the join request on conn (name, game ID and, when listing is given, its Name,
// MaxPlayers and SpeedLimit), then waits for the acknowledgement and the start. Gives the
// started game (its timed work on timers, which must outlive it) with its command task
// running, null without an error when the connection closes first, or an error.
Result<ClientGamePtr> JoinGame(const net::ConnPtr& conn, std::string_view name, int64_t gameID,
                               const wire::ListedGame* listing, LogQueuePtr logger, event::ChangeSignalPtr changes,
                               const TimerSource& timers, const Timing& timing = DefaultTiming());

}  // namespace brikal::game
