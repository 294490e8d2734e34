// Server: the lobby of a game server. It owns the table of games, takes the connections
// admission brings in through the join handshake (listings, then the placement), starts
// matches after a countdown, removes ended games and writes the server log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/result.h"
#include "base/task.h"
#include "base/task_group.h"
#include "base/timing.h"
#include "wire/command.h"
#include "net/conn.h"
#include "net/event_loop.h"
#include "game/game.h"
#include "server/accept.h"
#include "server/handler.h"
#include "server/room.h"

namespace brikal::game {
class Player;
}  // namespace brikal::game

namespace brikal::server {


// Room for bursts, so that lines are dropped only when the log's reader is stuck.
inline constexpr std::size_t kServerLogQueue = 1024;

// The server log: a bounded queue that writers never wait on. A line that finds it full is
// dropped and counted; the reader reports the count once it has caught up.
class LogLines : public Chan<std::string> {
 public:
  using Chan::Chan;
  // Queues the line, or drops and counts it when the queue is full. Never waits.
  void Post(std::string line);
  // The next line, waiting for one; "%d log lines dropped" first when lines were dropped
  // and the queue has drained since. Empty once closed and drained.
  std::optional<std::string> Next();
  // The same without waiting: nothing when no line is queued and none was dropped.
  std::optional<std::string> TryNext();

 private:
  std::atomic<int64_t> dropped_{0};
};

// Figures for the statistics reply and the diagnostics pages.
struct ServerFigures {
  int64_t games = 0;        // entries in the table, ended games not yet removed included
  int64_t players = 0;      // players over all games
  int64_t connections = 0;  // admitted connections that are still open
};

class Server final : public LobbyView {
 public:
  // Creates the server with its three eternal games ("No speed limit", "Speed limit 100",
  // "Speed limit 40": IDs 1, 2, 3), its admission and clean-up tasks, then calls Host on
  // every host in order. Its connections are served on exec's loops and its games' timed
  // work runs on exec's timers. A failing game constructor is fatal.
  static std::unique_ptr<Server> NewServer(std::vector<std::shared_ptr<ServerInterface>> hosts, int logLevel,
                                           net::Executors exec, const Timing& timing = DefaultTiming());
  // Stop() and wait for every task.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The server log. While null, lines are dropped. Set by the owner right after creation.
  void SetLogger(std::shared_ptr<LogLines> logger);
  std::shared_ptr<LogLines> Logger() const;
  // One line to the server log (control characters in player text are the caller's to
  // escape; the lobby's own lines do it).
  void Log(const std::string& line) override;
  void Logf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Admission's listeners (see Admission::Listen and StopListening); admitted connections
  // and their games go on when they close.
  Status ListenInBackground(const std::string& address) { return admission_.Listen(address); }
  void StopListening() { admission_.StopListening(); }

  // Ends everything: listeners, admission, every connection the server admitted, every
  // game and every task. Idempotent.
  void Stop();

  // Places the player: a custom game when listing.Name is set, the game gameID when above
  // 0, a new practice game when negative (started at once for -1), any game with room for 0.
  // Tells the player on refusal and returns null.
  // A custom game is refused while address (when set) has kPerAddressLimit live ones.
  RoomPtr FindGame(const std::shared_ptr<game::Player>& player, int64_t gameID, const wire::ListedGame& listing,
                   const std::string& address = {});
  // The listing reply's content: games not terminated, more players first, then by name.
  std::vector<wire::ListedGame> ListGames();
  ServerFigures Figures();
  // The record of the game under id, or null.
  game::GamePtr GameByID(int64_t id);
  // Runs the reaper's pass now: removes terminated games and ends their tasks.
  void RemoveTerminatedGames();

  std::chrono::system_clock::time_point Created() const { return created_; }
  int LogLevel() const { return logLevel_; }
  const Timing& timing() const { return timing_; }

  // The in-game command handler's access to the Stats figures (server lock shared).
  wire::CommandPtr StatsReply() override;

  struct GameEntry;
  struct Admitted;
  struct ConnLog;

 private:
  Server(int logLevel, net::Executors exec, const Timing& timing);

  // A new game entered in the table under the lowest free ID. The caller holds the lock
  // exclusively (except during creation).
  Result<RoomPtr> newRoomL();
  // The table's lock held shared for the scope.
  std::shared_lock<std::shared_mutex> readLock() { return std::shared_lock(mu_); }

  void accept(const StopToken& stop);
  void handle(const StopToken& stop);
  // The join handshake, run as the connection's handler on the event loop: listings, then
  // the placement, then every command goes to the in-game handler. A watchdog closes the
  // connection unless it is placed in time.
  void handleNewPlayer(const std::shared_ptr<game::Player>& player, IncomingPlayer& in);
  struct Join;
  void joinStep(const std::shared_ptr<game::Player>& player, Join& join, const wire::CommandPtr& command);
  void sendListing(const net::ConnPtr& conn);
  // Adds the player to the room (whose game's lock the caller holds) and starts it as the
  // request asks.
  void placeL(const RoomPtr& room, const std::shared_ptr<game::Player>& player, int64_t gameID)
      REQUIRES(room->game->Capability());
  void initiateAutoStartL(const RoomPtr& room) REQUIRES(room->game->Capability());
  void startAtOnce(const RoomPtr& room);
  RoomPtr findGameL(const std::shared_ptr<game::Player>& player, int64_t gameID, const wire::ListedGame& listing,
                    const std::string& address);

  const net::Executors exec_;
  const Timing timing_;
  const int logLevel_;
  const std::chrono::system_clock::time_point created_;

  std::shared_mutex mu_;                                  // the server's reader/writer lock
  std::map<int64_t, std::unique_ptr<GameEntry>> games_;   // guarded by mu_

  mutable std::mutex loggerMu_;
  std::shared_ptr<LogLines> logger_;  // guarded by loggerMu_

  Admission admission_;                // listeners and hosts: the connections coming in
  std::atomic<int64_t> openConns_{0};  // admitted connections whose handshake or handler runs

  std::atomic<bool> stopped_{false};
  std::shared_ptr<Admitted> admitted_;  // connections whose handshake or handler is set
  std::shared_ptr<ConnLog> connLog_;    // the log as connections report to it
  Task accept_, reaper_;
};

}  // namespace brikal::server
