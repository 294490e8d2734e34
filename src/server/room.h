// Room: a server game's authority. It keeps the game's listing and its players' seats (their
// connections, idleness and garbage), hands out player IDs and tells every player of the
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

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/timer.h"
#include "server/allowance.h"
#include "server/fair_play.h"
#include "server/timing.h"
#include "game/game.h"
#include "game/player.h"
#include "net/conn.h"
#include "wire/command.h"

namespace brikal::game {
class Timers;
}  // namespace brikal::game

namespace brikal::server {

// A player's seat at a server game: the player as both ends know it, and what only the
// server keeps of it. The fields are guarded by the game's lock once the seat is placed
// (before, only its connection's handshake reads them); the connection is set when it is made.
struct Seat {
  game::PlayerPtr player;
  net::ConnPtr Conn;  // the player's connection; null for a seat without a peer
  game::TimePoint Moved;             // last time the piece was seen off its spawn column
  Duration Idle{};                   // idle time gathered so far
  int64_t pendingGarbage = 0;        // routed here, not yet delivered
  int64_t totalGarbageSent = 0;      // this match
  int64_t totalGarbageReceived = 0;  // this match
  // What the player may ask per second: chat lines, renames, Stats replies, and lines its
  // commands add to the server log.
  Allowance chat, renames, stats, logged;
  std::string address;           // the peer's (a hosted client's: its player's), for the log
  std::string via = "socket";    // how it came: "tcp", "socket", or the hosted service ("ssh")
  std::optional<FairPlay> fair;  // the garbage its reports back; made as it is placed
  int64_t forged = 0;            // copies of its playfield refused as no playfield could be
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();  // connected
  game::TimePoint mutedUntil{};  // its chat is dropped before this (the operator's mute)
  bool muteTold = false;         // the muted player was told once
  // The form of the passes it reads: the join request's Version (wire::kDeltaVersion and up:
  // the delta form), and whether it holds what the last pass of that form said (otherwise
  // the next pass gives it every playfield whole).
  int64_t version = 0;
  bool inStep = false;

  // Queues the command on the connection, when there is one (a lobby notice before placement).
  void Write(wire::CommandPtr command) const;
};

using SeatPtr = std::shared_ptr<Seat>;

// A seat for a new player named Nickname(name) on conn (which may be null), made at now; its
// ID starts as the connection's player ID.
SeatPtr NewSeat(std::string_view name, net::ConnPtr conn, game::TimePoint now);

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
  // The listing: set once, when the server makes the game (under its lock held exclusively);
  // listings read them without the game's lock.
  int64_t ID = 0;
  std::string Name = "brikal";
  int64_t MaxPlayers = 0;  // 0: no limit
  int64_t SpeedLimit = 0;  // pieces per minute, 0: no limit
  // How many of the players are the server's computer players (set by its bot keeper); the
  // listing counts them apart from the people.
  std::atomic<int64_t> Bots{0};
  bool Eternal BRIKAL_GUARDED_BY(game->Capability()) = false;   // never stopped, not even when empty
  bool Local BRIKAL_GUARDED_BY(game->Capability()) = false;     // a single-player practice game
  bool Starting BRIKAL_GUARDED_BY(game->Capability()) = false;  // a start countdown is under way

  // Roster. A new player gets the next ID (never reused within the game), the
  // acknowledgement, the roster and, during a match, its start; the others a notice. A
  // removal tells the others; the last one leaving stops the game unless it is eternal.
  void AddPlayer(const SeatPtr& seat);
  void AddPlayerL(const SeatPtr& seat) BRIKAL_REQUIRES(game->Capability());
  void RemovePlayer(int64_t id);
  void RemovePlayerL(int64_t id) BRIKAL_REQUIRES(game->Capability());
  // The seat of the player with this ID, or null.
  Seat* SeatL(int64_t id) BRIKAL_REQUIRES(game->Capability());
  // Every seat, in ID order (the operator's listing).
  std::vector<SeatPtr> SeatsL() const BRIKAL_REQUIRES(game->Capability());
  // Tells the player why with a Disconnect, removes it and closes its connection soon after.
  void KickL(int64_t id, const std::string& reason) BRIKAL_REQUIRES(game->Capability()) {
    kickL(id, reason);
    RemovePlayerL(id);
  }

  // Sending. WriteAllL encodes the record once and, as the lock is let go, queues the line on
  // every connection that was live; WriteToL does the same for one seat. WriteMessageL logs
  // the text at level 0 and sends it to all as a notice (player -1).
  void WriteAllL(const wire::CommandPtr& command) BRIKAL_REQUIRES(game->Capability());
  void WriteToL(const Seat& seat, wire::CommandPtr command) BRIKAL_REQUIRES(game->Capability());
  void WriteMessageL(std::string_view text) BRIKAL_REQUIRES(game->Capability());

  // Matches. Start(0) picks a time-based seed; both give the match's seed. The first match
  // starts the distribution pass.
  int64_t Start(int64_t seed);
  int64_t StartL(int64_t seed) BRIKAL_REQUIRES(game->Capability());
  // Starts the match after wait on the game's timers (at once for zero), with "Starting
  // game..." to every player first unless quiet; no thread waits for it. Both happen after
  // the caller lets go of the game's lock, so they follow what it writes meanwhile.
  void StartAfter(Duration wait, bool quiet);
  void Reset();
  void ResetL() BRIKAL_REQUIRES(game->Capability());
  // Garbage was routed to a player; the delivery pass runs at the next tick of the delivery
  // period (counted from the first match's start) unless one is scheduled already.
  void GarbageRoutedL() BRIKAL_REQUIRES(game->Capability());

  // The player reads the delta form and asks for every playfield whole at the next pass.
  void WantWholeL(int64_t id) BRIKAL_REQUIRES(game->Capability());

  // Removes the player once its claims and reports offended more than a few times this
  // match, with "Removed for invalid play" and one log line with its address. True when it
  // was removed (its seat is gone).
  bool JudgeL(int64_t id) BRIKAL_REQUIRES(game->Capability());

  // The game's time: its timers' clock.
  game::TimePoint Now() const;

  // Cancels every timer of the game (a kicked player's close happens at once). Idempotent.
  // Never call it with the game's lock held or from a timer of the game.
  void Shutdown();

 private:
  friend Result<std::shared_ptr<Room>> NewRoom(game::LogQueuePtr, const TimerSource&, const Timing&);
  struct Distribution;

  void stopL() BRIKAL_REQUIRES(game->Capability());
  void handleDistributeMatrixes();
  // The pass's UpdateMatrix lines, encoded once for every recipient: as many as it takes to
  // keep each within the line limit.
  const std::vector<wire::CommandPtr>& distributionLinesL() BRIKAL_REQUIRES(game->Capability());
  void writeDistributionLinesL() BRIKAL_REQUIRES(game->Capability());
  // The pass's lines to every player: whole to the readers of today's form and to those of the
  // delta form out of step, the changes to the others.
  void distributeL() BRIKAL_REQUIRES(game->Capability());
  void handleDistributeGarbage();
  void handleDropTerminatedPlayers();
  void pollRestart();
  void endMatchL(int64_t alive, const std::string& lastAlive) BRIKAL_REQUIRES(game->Capability());
  // Tells the player why it is removed and closes its connection soon after.
  void kickL(int64_t id, const std::string& reason) BRIKAL_REQUIRES(game->Capability());
  void startFirstMatchTasksL() BRIKAL_REQUIRES(game->Capability());
  // A roster change: the first after a quiet pass interval goes to every player at once
  // (true); later ones within the interval are gathered into one UpdateGame at its end, the
  // joiner (when given) getting the roster at once for itself.
  bool rosterChangedL(const Seat* joiner) BRIKAL_REQUIRES(game->Capability());
  // A join or leave notice of player id: at once when its roster went out at once, else with
  // the gathered one. A player who joins and leaves within one gathering is never told of.
  void rosterNoticeL(int64_t id, bool joined, std::string text, bool now) BRIKAL_REQUIRES(game->Capability());
  void flushRoster();
  // The roster to every player, kept as what they were last told.
  void writeRosterL() BRIKAL_REQUIRES(game->Capability());
  // Whether the player joined while changes were being gathered: nobody but itself has been
  // told of it yet, so its playfield does not go out until the gathered roster has.
  bool unannouncedL(int64_t id) const BRIKAL_REQUIRES(game->Capability()) { return held_.joins.count(id) != 0; }

  const Timing timing_;
  const std::unique_ptr<game::Timers> timers_;
  const std::unique_ptr<Distribution> distribution_;  // guarded by the game's lock
  std::map<int64_t, SeatPtr> seats_ BRIKAL_GUARDED_BY(game->Capability());  // the roster's keys
  int64_t nextPlayer_ BRIKAL_GUARDED_BY(game->Capability()) = 1;
  // Garbage delivery ticks: this plus whole periods.
  game::TimePoint garbageOrigin_ BRIKAL_GUARDED_BY(game->Capability()){};
  bool garbageArmed_ BRIKAL_GUARDED_BY(game->Capability()) = false;  // a delivery pass is scheduled
  bool firstMatchStarted_ BRIKAL_GUARDED_BY(game->Capability()) = false;
  game::TimePoint rosterAt_ BRIKAL_GUARDED_BY(game->Capability()){};  // when the roster last went to all
  bool rosterHeld_ BRIKAL_GUARDED_BY(game->Capability()) = false;     // a change waits for the interval's end
  // The roster changes gathered while held, and the roster last sent to every player.
  struct Held {
    using Notices = std::list<std::string>;
    Notices notices;                                  // in the order they came
    std::map<int64_t, Notices::iterator> joins;       // who joined meanwhile: its notice, or end()
  };
  Held held_ BRIKAL_GUARDED_BY(game->Capability());
  std::map<int64_t, std::string> toldRoster_ BRIKAL_GUARDED_BY(game->Capability());
  std::once_flag shutdown_;
};

using RoomPtr = std::shared_ptr<Room>;

// A new server game with no player, its timed work on a group of timers. Its log goes to
// logger until a sink is set. Fails when the minos cannot be generated.
Result<RoomPtr> NewRoom(game::LogQueuePtr logger, const TimerSource& timers, const Timing& timing = DefaultTiming());

}  // namespace brikal::server
