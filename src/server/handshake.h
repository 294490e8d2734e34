// Handshake: the way from an incoming connection to a place in a game. Each connection
// becomes a player that may ask for listings, then asks to join; the lobby places it, and
// from then on its commands go to the in-game handler. A watchdog closes a connection that
// is not placed in time; one on a spare descriptor gets listings only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/task.h"
#include "server/timing.h"
#include "wire/command.h"
#include "net/conn.h"
#include "server/accept.h"
#include "server/handler.h"
#include "server/lobby.h"

namespace brikal::server {

class Handshake {
 public:
  // Places players in lobby; placed players' commands are carried out with view (the log
  // and the Stats reply). At logLevel 1 and above a connection closed for not reading is
  // logged.
  Handshake(Lobby& lobby, LobbyView& view, const Timing& timing, int logLevel);
  // Stop().
  ~Handshake();
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // Takes incoming players from queue on a task of its own until the queue closes.
  void Start(IncomingQueue& queue);
  // After the queue has closed: waits for that task, then closes every connection taken in
  // and waits until each handler has had its end. Reports from connections stop first.
  void Stop();
  // Connections taken in whose handshake or handler still runs.
  int64_t OpenConnections() const { return openConns_.load(); }

  struct Admitted;
  struct ConnLog;
  struct SharedListing;

 private:
  struct Join;
  void accept(IncomingQueue& queue);
  // The handshake, run as the connection's handler on the event loop: listings, then the
  // placement, then every command goes to the in-game handler.
  void handleNewPlayer(const SeatPtr& seat, IncomingPlayer& in);
  void joinStep(const SeatPtr& seat, Join& join, const wire::CommandPtr& command);
  // The listing line for asker (its address, empty where the per-address limits do not apply).
  wire::CommandPtr listing(const std::string& asker);
  void sendListing(const net::ConnPtr& conn, const std::string& asker);

  Lobby& lobby_;
  LobbyView& view_;
  const Timing timing_;
  const int logLevel_;
  std::atomic<int64_t> openConns_{0};
  const std::shared_ptr<Admitted> admitted_;  // connections whose handshake or handler is set
  const std::shared_ptr<ConnLog> connLog_;    // the log as connections report to it
  const std::unique_ptr<SharedListing> listing_;
  Task accept_;
};

}  // namespace brikal::server
