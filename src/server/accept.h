// Admission: where players come in. Listeners on TCP and local sockets, with the per-address
// limit and the spare descriptors that keep a listing possible when the process has none
// left, and pluggable hosts (the SSH service) all hand connections to one queue of incoming
// players, which the lobby takes them from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/task_group.h"
#include "net/conn.h"
#include "net/event_loop.h"
#include "net/timing.h"
#include "server/hosted_clients.h"
#include "server/timing.h"

namespace brikal::server {

// A connection handed to the lobby and the name it arrives under.
struct IncomingPlayer {
  std::string Name;
  net::ConnPtr Conn;
  // The peer's address as the per-address limits count it; empty where they do not apply
  // (local sockets, hosts).
  std::string Address;
  // Held for as long as the connection is served: what the listener reserved for it (its
  // place in the per-address count) goes back when it is released.
  std::shared_ptr<void> Hold;
  // Accepted on a spare descriptor while the process had none left: it gets listings only.
  bool Spare = false;
  // On a local socket, a client this process started for a hosted session: its service and
  // its player's address (for the bans and the log; the limits above do not count it).
  std::optional<HostedPeer> Hosted;
};

inline constexpr std::size_t kNewPlayersQueue = 10;

using IncomingQueue = Chan<IncomingPlayer>;

// A pluggable host of incoming players: Host is called once, when the server is created,
// and accepts by its own means on tasks of its own, serving the connections it makes on the
// server's loops; Shutdown asks it to stop.
class ServerInterface {
 public:
  virtual ~ServerInterface() = default;
  virtual void Host(IncomingQueue& queue, net::EventLoops& loops) = 0;
  virtual void Shutdown(const std::string& reason) = 0;
};

class Admission {
 public:
  using LogFn = std::function<void(const std::string&)>;

  // Connections are served on loops with timing, at most perAddress at once from one TCP
  // source address; log gets the server log's lines (refusals, an exhausted process, a stale
  // socket file removed).
  Admission(net::EventLoops& loops, const net::Timing& timing, LogFn log, int64_t perAddress = kPerAddressLimit);
  // Stop().
  ~Admission();
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // The queue the lobby takes incoming players from.
  IncomingQueue& Incoming() { return incoming_; }
  // Calls Host on every host, in order, and keeps them.
  void Host(std::vector<std::shared_ptr<ServerInterface>> hosts);

  // Opens a listener on address (NetworkAndAddress; empty means every interface on port
  // 1984) and accepts on a task of its own until StopListening; the listener is registered
  // for StopListening before this returns. An open failure is an error value:
  // "failed to listen on %s: %s".
  Status Listen(const std::string& address) BRIKAL_EXCLUDES(mu_);
  // Closes every listener opened so far and removes the socket files they created.
  // Admitted connections go on.
  void StopListening() BRIKAL_EXCLUDES(mu_);
  // Ends every listener and its task, then closes the queue (what it holds still drains).
  void Stop();

  struct Listener;
  struct Limits;

 private:
  Result<std::shared_ptr<Listener>> open(const std::string& address);
  void acceptLoop(Listener& l);
  // Admits an accepted stream: the per-address limit, then the queue.
  void admitStream(Listener& l, int fd, const std::string& address, bool spare);

  net::EventLoops& loops_;
  const net::Timing timing_;
  const LogFn log_;
  const std::shared_ptr<Limits> limits_;  // the per-address counts and spare descriptors
  IncomingQueue incoming_{kNewPlayersQueue};
  std::vector<std::shared_ptr<ServerInterface>> hosts_;

  Mutex mu_;
  std::vector<std::shared_ptr<Listener>> listeners_ BRIKAL_GUARDED_BY(mu_);
  TaskGroup listening_;  // the accept loops
};

}  // namespace brikal::server
