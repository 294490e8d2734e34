// Room: a server game's authority. It hands out player IDs and tells every player of the
// roster, starts matches with one seed for all, runs the distribution pass (every playfield
// to every player, the idle kick, the end of a match), delivers routed garbage, restarts
// matches, drops players whose connection closed, and ends the game with its last player. It
// drives a Game through the record's API.
//
// Tasks: its timed work runs on a timer group of the source it is given (the scheduler all
// server games of the program share), whose clock is its time; all of it
// ends once the game is terminated (but for the delayed closes of kicked players), and every
// entry is cancelled when the Room is destroyed (or Shutdown).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/timer.h"
#include "server/timing.h"
#include "game/game.h"
#include "game/player.h"
#include "wire/command.h"

namespace brikal::game {
class Timers;
}  // namespace brikal::game

namespace brikal::server {

class Room {
  struct Private {};

 public:
  Room(Private, game::GamePtr game, std::unique_ptr<game::Timers> timers, const Timing& timing);
  // Shutdown.
  ~Room();
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  const Timing& timing() const { return timing_; }

  // The record this authority drives.
  const game::GamePtr game;
  bool Eternal GUARDED_BY(game->Capability()) = false;   // never stopped, not even when empty
  bool Local GUARDED_BY(game->Capability()) = false;     // a single-player practice game
  bool Starting GUARDED_BY(game->Capability()) = false;  // a start countdown is under way

  // Roster. A new player gets the next ID (never reused within the game), the
  // acknowledgement, the roster and, during a match, its start; the others a notice. A
  // removal tells the others; the last one leaving stops the game unless it is eternal.
  void AddPlayer(const game::PlayerPtr& player);
  void AddPlayerL(const game::PlayerPtr& player) REQUIRES(game->Capability());
  void RemovePlayer(int64_t id);
  void RemovePlayerL(int64_t id) REQUIRES(game->Capability());

  // Matches. Start(0) picks a time-based seed; both give the match's seed. The first match
  // starts the distribution pass.
  int64_t Start(int64_t seed);
  int64_t StartL(int64_t seed) REQUIRES(game->Capability());
  // Starts the match after wait on the game's timers (at once for zero), with "Starting
  // game..." to every player first unless quiet; no thread waits for it. Both happen after
  // the caller lets go of the game's lock, so they follow what it writes meanwhile.
  void StartAfter(Duration wait, bool quiet);
  void Reset();
  void ResetL() REQUIRES(game->Capability());
  // Garbage was routed to a player; the delivery pass runs at the next tick of the delivery
  // period (counted from the first match's start) unless one is scheduled already.
  void GarbageRoutedL() REQUIRES(game->Capability());

  // The game's time: its timers' clock.
  game::TimePoint Now() const;

  // Cancels every timer of the game (a kicked player's close happens at once). Idempotent.
  // Never call it with the game's lock held or from a timer of the game.
  void Shutdown();

 private:
  friend Result<std::shared_ptr<Room>> NewRoom(game::LogQueuePtr, const TimerSource&, const Timing&);
  struct Distribution;

  void stopL() REQUIRES(game->Capability());
  void handleDistributeMatrixes();
  // The pass's UpdateMatrix lines, encoded once for every recipient: as many as it takes to
  // keep each within the line limit.
  const std::vector<wire::CommandPtr>& distributionLinesL() REQUIRES(game->Capability());
  void writeDistributionLinesL() REQUIRES(game->Capability());
  void handleDistributeGarbage();
  void handleDropTerminatedPlayers();
  void pollRestart();
  void endMatchL(int64_t alive, const std::string& lastAlive) REQUIRES(game->Capability());
  // Tells the player why it is removed and closes its connection soon after.
  void kickL(int64_t id, const std::string& reason) REQUIRES(game->Capability());
  void startFirstMatchTasksL() REQUIRES(game->Capability());

  const Timing timing_;
  const std::unique_ptr<game::Timers> timers_;
  const std::unique_ptr<Distribution> distribution_;  // guarded by the game's lock
  int64_t nextPlayer_ GUARDED_BY(game->Capability()) = 1;
  // Garbage delivery ticks: this plus whole periods.
  game::TimePoint garbageOrigin_ GUARDED_BY(game->Capability()){};
  bool garbageArmed_ GUARDED_BY(game->Capability()) = false;  // a delivery pass is scheduled
  bool firstMatchStarted_ GUARDED_BY(game->Capability()) = false;
  std::once_flag shutdown_;
};

using RoomPtr = std::shared_ptr<Room>;

// A new server game with no player, its timed work on a group of timers. Its log goes to
// logger until a sink is set. Fails when the minos cannot be generated.
Result<RoomPtr> NewRoom(game::LogQueuePtr logger, const TimerSource& timers, const Timing& timing = DefaultTiming());

}  // namespace brikal::server
