// The client's join handshake: from a connection to a started ClientGame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/timer.h"
#include "game/timing.h"
#include "game/client_game.h"
#include "net/conn.h"
#include "net/conn_inbox.h"
#include "wire/command.h"

namespace brikal::game {

// A join under way: the request is sent on conn when it is made (name, game ID and, when
// listing is given, its Name, MaxPlayers and SpeedLimit); the server's answers are then taken
// by waiting for them (Wait, on the caller's task) or by looking for them now and then
// (Poll, for a caller with no task to spare, such as a computer player on its timers). The
// started game's timed work runs on timers, which must outlive it. One owner.
class Joining {
 public:
  Joining(const net::ConnPtr& conn, std::string_view name, int64_t gameID, const wire::ListedGame* listing,
          LogQueuePtr logger, event::ChangeSignalPtr changes, const TimerSource& timers,
          const Timing& timing = DefaultTiming());
  Joining(const Joining&) = delete;
  Joining& operator=(const Joining&) = delete;

  // Waits for the acknowledgement and the start: the started game with its command task
  // running, null without an error when the connection closes first, or an error.
  Result<ClientGamePtr> Wait();
  // Takes what has arrived without waiting: empty while the start has not come, then the
  // started game as Wait gives it (null once the connection closed first, or after it was
  // given once).
  Result<std::optional<ClientGamePtr>> Poll();
  // The server has taken the player into the game (its acknowledgement came).
  bool Acknowledged() const { return g_ != nullptr || done_; }

 private:
  Status take(const wire::CommandPtr& c);
  Result<ClientGamePtr> finish();

  const net::ConnPtr conn_;
  const LogQueuePtr logger_;
  const event::ChangeSignalPtr changes_;
  const TimerSource& timers_;
  const Timing timing_;
  std::shared_ptr<net::Inbox> in_;
  ClientGamePtr g_;
  std::shared_ptr<const wire::GameCommandStartGame> start_;
  bool done_ = false;
};

// Joins on conn and waits for the start (a Joining's Wait).
Result<ClientGamePtr> JoinGame(const net::ConnPtr& conn, std::string_view name, int64_t gameID,
                               const wire::ListedGame* listing, LogQueuePtr logger, event::ChangeSignalPtr changes,
                               const TimerSource& timers, const Timing& timing = DefaultTiming());

}  // namespace brikal::game
