// The server's durations: its rooms' loops and the lobby's, with the records of the
// connections and games it runs.
#pragma once

#include <cstdint>

#include "base/timing.h"
#include "game/timing.h"
#include "net/timing.h"

namespace brikal::server {

// Open connections and live custom games per TCP source address, unless the operator sets
// other limits.
inline constexpr int64_t kPerAddressLimit = 64;

// What one peer may hold or send; the server program's options change them.
struct PeerLimits {
  int64_t connectionsPerAddress = kPerAddressLimit;  // open TCP connections from one address
  int64_t gamesPerAddress = kPerAddressLimit;        // live custom games made from one network
  double chatPerSecond = 5;                          // relayed chat lines a player gains a second
  double chatBurst = 10;                             // and may send at once
};

struct Timing {
  net::Timing conn = {};
  game::Timing game = {};

  // A room's loop.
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

  // Roster changes within this long of the last roster sent to every player are gathered into
  // one at its end (a pass; zero sends each at once).
  Duration rosterInterval = milliseconds(850);

  // The lobby.
  Duration joinWatchdog = seconds(10);
  Duration startCountdown = seconds(2);
  Duration reaper = seconds(60);
  // The encoded listing is shared by every asker for this long before it is built again.
  Duration listingAge = milliseconds(100);
  // An address gains one join this often, up to a burst of ten (zero: no limit).
  Duration joinRefill = seconds(1);

  PeerLimits limits = {};
};

inline const Timing& DefaultTiming() { return DefaultsOf<Timing>(); }

}  // namespace brikal::server
