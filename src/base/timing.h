// Timing: every duration of the system in one record. The programs use the defaults; tests
// pass shorter values so the same code runs quickly. Add new durations to the section of the
// subsystem that owns them.
#pragma once

#include <chrono>
#include <memory>

namespace brikal {

using Duration = std::chrono::steady_clock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Timing {
  // Playfield: landing, garbage, speed and combos.
  Duration lockDelay = milliseconds(500);
  Duration lockCheck = milliseconds(100);
  Duration garbageDelay = milliseconds(1500);   // announced garbage waits this long
  Duration garbageRise = milliseconds(500);     // then rises one line per period
  Duration speedWindow = seconds(120);

  // Connection.
  Duration keepAlive = seconds(7);
  // A keep-alive line waits this long (at most half the period) for another line to leave
  // with: longer than a pass, so a player in a match never pays a send for one.
  Duration keepAliveHold = seconds(1);
  Duration readDeadline = seconds(30);
  Duration writeDeadline = seconds(30);
  Duration dialTimeout = seconds(30);
  Duration dialRetry = milliseconds(250);
  int dialAttempts = 27;

  // Game loop.
  Duration fallTime = milliseconds(850);        // gravity, matrix sending, distribution pass
  Duration garbageDelivery = milliseconds(500);
  Duration idleGrace = seconds(5);
  Duration idleLimit = seconds(60);
  Duration kickClose = seconds(1);
  Duration practiceRestart = seconds(3);
  Duration restartPoll = seconds(7);
  Duration dropClosed = seconds(15);
  Duration speedLimitGrace = seconds(7);
  // A server game's timed work runs at its deadline rounded up to a multiple of this, so
  // that the passes of many games share one wake-up. The periods above are multiples of
  // it, which keeps their intervals exact; zero runs each at its own instant.
  Duration timerSlack = milliseconds(10);

  // Lobby.
  Duration joinWatchdog = seconds(10);
  Duration startCountdown = seconds(2);
  Duration reaper = seconds(60);

  // SSH service: a connection must have its client running within sshHandshake; a client
  // whose session dropped gets sshHangupGrace after SIGHUP before SIGKILL.
  Duration sshHandshake = seconds(20);
  Duration sshHangupGrace = seconds(2);

  // Client.
  Duration titleStep = milliseconds(850);
  Duration listingWait = seconds(10);

  bool operator==(const Timing&) const = default;
};

// The defaults, shared by the programs.
inline const Timing& DefaultTiming() {
  static const Timing t;
  return t;
}

// A record to hold for as long as its holder lives: the defaults' one shared copy when t
// equals them, else a copy of t. A server holds one per connection and per playfield, where
// a copy each would be 224 bytes a player twice over.
inline std::shared_ptr<const Timing> SharedTiming(const Timing& t) {
  static const auto defaults = std::make_shared<const Timing>(DefaultTiming());
  return t == *defaults ? defaults : std::make_shared<const Timing>(t);
}

}  // namespace brikal
