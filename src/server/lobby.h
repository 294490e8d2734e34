// Lobby: the table of games. It holds the three eternal games and the ones players make,
// places joining players (a custom game, a practice game, a chosen game or any with room),
// starts matches after a countdown, lists the games and removes ended ones (the reaper).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/task.h"
#include "base/timer.h"
#include "server/timing.h"
#include "wire/command.h"
#include "game/game.h"
#include "server/allowance.h"
#include "server/room.h"

namespace brikal::server {

// A lobby notice to a player who is not (yet) in a game: player 0.
void SendLobbyMessage(const Seat& seat, const std::string& text);

// Joins per address at once, before the refill rate holds.
inline constexpr double kJoinBurst = 10;

class Lobby {
 public:
  using LogFn = std::function<void(const std::string&)>;

  // The table with its three eternal games ("No speed limit", "Speed limit 100", "Speed
  // limit 40": IDs 1, 2, 3) and the reaper on a task of its own. Games run their timed work
  // on timers and log at logLevel to log. A failing game constructor is fatal.
  Lobby(const TimerSource& timers, int logLevel, const Timing& timing, LogFn log);
  // Stop().
  ~Lobby();
  Lobby(const Lobby&) = delete;
  Lobby& operator=(const Lobby&) = delete;

  // Places the player: a custom game when listing.Name is set, the game gameID when above
  // 0, a new practice game when negative (started at once for -1), any game with room for 0.
  // Tells the player on refusal and returns null. An address (when set) joins at most
  // kJoinBurst times at once, then once per timing.joinRefill.
  // A custom game is refused while the addresses of address's network (when set: a /24 for
  // IPv4, a /56 for IPv6) have timing.limits.gamesPerAddress live ones.
  RoomPtr FindGame(const SeatPtr& seat, int64_t gameID, const wire::ListedGame& listing,
                   const std::string& address = {}) BRIKAL_EXCLUDES(mu_);
  // The listing reply's content, games not terminated, in an order no name can change: the
  // eternal games (more players first), then the custom games asker (an address) made, then
  // the others, more players first, then the newest first. Cut to fit a line, it still holds
  // the eternal games and the asker's own.
  std::vector<wire::ListedGame> ListGames(const std::string& asker = {}) BRIKAL_EXCLUDES(mu_);
  // Whether address (when set) made a custom game that is still live.
  bool HasGamesOf(const std::string& address) BRIKAL_EXCLUDES(mu_);
  // Entries in the table (ended games not yet removed included) and players over all games.
  struct Counts {
    int64_t games = 0;
    int64_t players = 0;
  };
  Counts Count() BRIKAL_EXCLUDES(mu_);
  // The game under id, or null.
  RoomPtr RoomByID(int64_t id) BRIKAL_EXCLUDES(mu_);
  // Every game not terminated, in ID order.
  std::vector<RoomPtr> Rooms() BRIKAL_EXCLUDES(mu_);
  // Runs the reaper's pass now: removes terminated games and ends their tasks.
  void RemoveTerminatedGames() BRIKAL_EXCLUDES(mu_);
  // The games' time: the timers' clock.
  game::TimePoint Now() const { return timers_.Now(); }
  // Ends the reaper, then every game. Idempotent.
  void Stop() BRIKAL_EXCLUDES(mu_);

 private:
  struct GameEntry;

  // A new game entered in the table under the lowest free ID.
  Result<RoomPtr> newRoomL() BRIKAL_REQUIRES(mu_);
  RoomPtr newGameL(const SeatPtr& seat, int64_t gameID, const wire::ListedGame& listing,
                   const std::string& address) BRIKAL_REQUIRES(mu_);
  // An existing game with room: gameID's, or any for 0; null when there is none.
  RoomPtr candidate(int64_t gameID) BRIKAL_EXCLUDES(mu_);
  // Adds the player to the room (whose game's lock the caller holds) and starts it as the
  // request asks.
  void placeL(const RoomPtr& room, const SeatPtr& seat, int64_t gameID)
      BRIKAL_REQUIRES(room->game->Capability());
  void initiateAutoStartL(const RoomPtr& room) BRIKAL_REQUIRES(room->game->Capability());

  const TimerSource& timers_;
  const int logLevel_;
  const Timing timing_;
  const LogFn log_;

  // Taken before any game's lock. Held shared to read the table, and exclusively to change
  // it or to write a new game's name and limits (which listings read without the game's lock).
  // Whether address may join now (its bucket has a token); prunes full buckets.
  bool takeJoin(const std::string& address) BRIKAL_EXCLUDES(joinsMu_);

  Mutex joinsMu_;  // taken alone
  std::map<std::string, Allowance> joins_ BRIKAL_GUARDED_BY(joinsMu_);

  SharedMutex mu_;
  std::map<int64_t, std::unique_ptr<GameEntry>> games_ BRIKAL_GUARDED_BY(mu_);
  uint64_t made_ BRIKAL_GUARDED_BY(mu_) = 0;  // games made so far: the newest has the highest number
  Task reaper_;
};

}  // namespace brikal::server
