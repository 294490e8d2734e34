// Server: a game server's parts put together. Admission brings connections in (listeners
// and hosts), the handshake takes each through listings to its place in a game of the
// lobby, and the server log collects what they all report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "server/timing.h"
#include "wire/command.h"
#include "net/event_loop.h"
#include "server/accept.h"
#include "server/handler.h"
#include "server/handshake.h"
#include "server/lobby.h"
#include "server/server_log.h"

namespace brikal::server {

// Figures for the statistics reply and the diagnostics pages.
struct ServerFigures {
  int64_t games = 0;        // entries in the table, ended games not yet removed included
  int64_t players = 0;      // players over all games
  int64_t connections = 0;  // admitted connections that are still open
};

class Server final : public LobbyView {
 public:
  // Creates the server with the lobby's eternal games, its admission and clean-up tasks,
  // then calls Host on every host in order. Its connections are served on exec's loops and
  // its games' timed work runs on exec's timers. A failing game constructor is fatal.
  static std::unique_ptr<Server> NewServer(std::vector<std::shared_ptr<ServerInterface>> hosts, int logLevel,
                                           net::Executors exec, const Timing& timing = DefaultTiming());
  // Stop() and wait for every task.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The server log. While null, lines are dropped. Set by the owner right after creation.
  void SetLogger(std::shared_ptr<LogLines> logger) BRIKAL_EXCLUDES(loggerMu_);
  std::shared_ptr<LogLines> Logger() const BRIKAL_EXCLUDES(loggerMu_);
  // One line to the server log (control characters in player text are the caller's to
  // escape; the server's own lines do it).
  void Log(const std::string& line) override;

  // Admission's listeners (see Admission::Listen and StopListening); admitted connections
  // and their games go on when they close.
  Status ListenInBackground(const std::string& address) { return admission_.Listen(address); }
  void StopListening() { admission_.StopListening(); }

  // Ends everything: listeners, admission, every connection the server admitted, every
  // game and every task. Idempotent.
  void Stop();

  // The lobby's (see Lobby).
  RoomPtr FindGame(const SeatPtr& seat, int64_t gameID, const wire::ListedGame& listing,
                   const std::string& address = {}) {
    return lobby_.FindGame(seat, gameID, listing, address);
  }
  std::vector<wire::ListedGame> ListGames() { return lobby_.ListGames(); }
  RoomPtr RoomByID(int64_t id) { return lobby_.RoomByID(id); }
  std::vector<RoomPtr> Rooms() { return lobby_.Rooms(); }

  // Who may come in (see LobbyView): gate's answers once set, everyone before. The gate
  // outlives the server's connections.
  class Gate {
   public:
    virtual std::string RefuseConnection(const std::string& address) = 0;
    virtual Admittance Admit(const std::string& address, const std::string& nickname) = 0;
    virtual std::string ListingNotice() = 0;

   protected:
    ~Gate() = default;
  };
  void SetGate(Gate* gate) { gate_.store(gate); }
  std::string RefuseConnection(const std::string& address) override;
  Admittance Admit(const std::string& address, const std::string& nickname) override;
  std::string ListingNotice() override;
  void RemoveTerminatedGames() { lobby_.RemoveTerminatedGames(); }

  ServerFigures Figures();
  // The in-game command handler's access to the Stats figures.
  wire::CommandPtr StatsReply() override;

  std::chrono::system_clock::time_point Created() const { return created_; }
  int LogLevel() const { return logLevel_; }
  const Timing& timing() const { return timing_; }

 private:
  Server(int logLevel, net::Executors exec, const Timing& timing);

  net::EventLoops& loops_;
  const Timing timing_;
  const int logLevel_;
  const std::chrono::system_clock::time_point created_;

  mutable Mutex loggerMu_;
  std::shared_ptr<LogLines> logger_ BRIKAL_GUARDED_BY(loggerMu_);
  std::atomic<Gate*> gate_{nullptr};

  // Declared in the order they are made: each is handed those before it.
  Lobby lobby_;
  Handshake handshake_;
  Admission admission_;

  std::atomic<bool> stopped_{false};
};

}  // namespace brikal::server
