// ClientGame: the client's side of a game. It mirrors the server's roster and the other
// players' playfields, simulates the local playfield (gravity, the player's actions, pause),
// sends it to the server, turns the playfields' events into commands and carries out the
// server's commands. It drives a Game through the record's API.
//
// Tasks: the command task (from the join) and the event task (from the first match) are owned
// by the ClientGame, and its timed work (gravity, the playfield sender, the playfields' lock
// delay and garbage) runs on groups of the timer source it is given, whose clock is its time.
// All of it ends with the ClientGame: destroying it (or Shutdown) stops and joins every task,
// cancels every timer and closes the connection, which means leaving.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/task.h"
#include "base/timer.h"
#include "game/timing.h"
#include "event/event.h"
#include "game/game.h"
#include "net/conn.h"
#include "wire/command.h"

namespace brikal::game {

// A client game's output: the connection's Write.
using OutFn = std::function<void(wire::CommandPtr)>;

class Joining;

class ClientGame {
  struct Private {};
  struct Tasks;

 public:
  ClientGame(Private, GamePtr game, OutFn out, std::unique_ptr<Tasks> tasks);
  // Shutdown.
  ~ClientGame();
  ClientGame(const ClientGame&) = delete;
  ClientGame& operator=(const ClientGame&) = delete;

  // The record this side drives.
  const GamePtr game;
  // The local player's ID, from the server's acknowledgement of the join; set once, before
  // any task of the game runs.
  int64_t LocalPlayer = 0;
  // The game is over for this player for good (removed by the server, or the connection
  // lost); the screens offer a new game then.
  std::atomic<bool> Ended{false};
  // The pending latency probe.
  std::chrono::system_clock::time_point sentPing BRIKAL_GUARDED_BY(game->Capability()){};
  // The finished playfield was sent once; no more until the next match.
  bool sentGameOverMatrix BRIKAL_GUARDED_BY(game->Capability()) = false;
  // The server's acknowledgement said it speaks the delta form of the passes (set once, by
  // the join, before any task of the game runs).
  bool DeltaForm = false;

  // Matches. Start(0) picks a time-based seed; both give the match's seed. The first match
  // starts the event task, gravity, the garbage task and the playfield sender.
  int64_t Start(int64_t seed);
  void Reset();
  // The roster from the server: names as received, new players added, missing ones removed.
  void processUpdateGame(const wire::GameCommandUpdateGame& command);
  // A player's action on the local playfield (or a latency or statistics request).
  void ProcessAction(event::GameAction action);
  // Stops the local playfield's time (gravity, lock delay, combo and garbage timers) until
  // SetPaused(false), which continues exactly where it stood. For practice games only: the
  // server's clocks of an online game go on regardless.
  void SetPaused(bool paused);
  bool Paused() const;
  // Processes commands from the server until the queue ends.
  void HandleReadCommands(Chan<wire::CommandPtr>& in);

  // Stops and joins every task and closes the connection, which ends the command task.
  // Idempotent. Never call it with the game's lock held or from a task of the game.
  void Shutdown();

 private:
  friend Result<std::shared_ptr<ClientGame>> NewClientGame(OutFn, LogQueuePtr, event::ChangeSignalPtr,
                                                           const TimerSource&, const Timing&);
  friend class Joining;

  int64_t startL(int64_t seed) BRIKAL_REQUIRES(game->Capability());
  void resetL() BRIKAL_REQUIRES(game->Capability());
  void processUpdateGameL(const wire::GameCommandUpdateGame& command) BRIKAL_REQUIRES(game->Capability());
  void handleCommandL(const wire::GameCommandInterface& command) BRIKAL_REQUIRES(game->Capability());
  void updateMatrixesL(const wire::GameCommandUpdateMatrix& command) BRIKAL_REQUIRES(game->Capability());
  void startFirstMatchTasksL() BRIKAL_REQUIRES(game->Capability());
  void send(wire::CommandPtr command);
  void handleEvents();
  void handleEvent(const event::Event& e);
  void handleSendMatrix();
  // The join's last step: the command task, taking what in receives from conn; it owns
  // closing conn.
  Status startCommandTask(net::ConnPtr conn, std::shared_ptr<Chan<wire::CommandPtr>> in);
  // A server's notice or a player's line, logged; the server's countdown notice stands for
  // the announcement of the match it leads to.
  void messageL(const wire::GameCommandMessage& m) BRIKAL_REQUIRES(game->Capability());
  // A match start: the match begun, announced unless its countdown was, a latecomer
  // watching until the next.
  void matchStartL(const wire::GameCommandStartGame& s) BRIKAL_REQUIRES(game->Capability());
  // The summary of the match (won by winner, "Tie!" for nobody) or, without a winner, of a
  // practice game that topped out: logged once a match.
  void summaryL(std::string_view winner) BRIKAL_REQUIRES(game->Capability());
  // The server's side ended without this game asking (closed, gone, or dropped).
  void connectionLost();
  void endedL(const std::string& notice) BRIKAL_REQUIRES(game->Capability());

  // Of the delta form: the players whose playfield the server gave whole since this copy was
  // made or emptied (a change applies only to those), and whether to ask for all of them whole.
  std::set<int64_t> whole_ BRIKAL_GUARDED_BY(game->Capability());
  bool askWhole_ BRIKAL_GUARDED_BY(game->Capability()) = false;

  const OutFn out_;
  const std::unique_ptr<Tasks> tasks_;
};

using ClientGamePtr = std::shared_ptr<ClientGame>;

// A new client game of rank kRank that writes to out, with no player; the join sets its
// LocalPlayer. Its timed work runs on timers, which must outlive it. Fails when the minos
// cannot be generated.
Result<ClientGamePtr> NewClientGame(OutFn out, LogQueuePtr logger, event::ChangeSignalPtr changes, const TimerSource& timers,
                                    const Timing& timing = DefaultTiming());

// The text of a chat line or notice as the client logs it: "* " before a notice (player 0 or
// below), "<name> " before a player's line ("Anonymous" when the player is unknown).
std::string ChatLine(const Game* game, int64_t player, std::string_view message);

// Logged at each match start the player takes part in, unless the server's countdown notice
// (kStartingGame, before a first match) announced it: each match is announced once.
inline constexpr std::string_view kMatchStarted = "* Match started";
inline constexpr std::string_view kStartingGame = "Starting game...";

}  // namespace brikal::game
