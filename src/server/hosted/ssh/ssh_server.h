// SSHServer: the SSH host of incoming players. Each SSH session that asks for a terminal gets
// the brikal client in a pseudo terminal of its own, started by this server with fixed
// arguments and connected to it over a local socket; the player's keys and screen travel over
// SSH. Anyone may log in under any name: the name becomes the nickname, and nothing but the
// client ever runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/hosted/home.h"
#include "server/hosted/ssh/timing.h"
#include "server/accept.h"
#include "server/server_log.h"

namespace brikal::server::ssh {

inline constexpr int kDefaultSSHPort = 2222;
inline constexpr int64_t kDefaultMaxSessions = 64;
inline constexpr int kMaxSessionsPerAddress = 4;

class Service;

struct SSHServer : ServerInterface {
  std::string ListenAddress;  // listen-ssh
  std::string BrikalBinary;   // brikal
  std::string BrikalAddress;  // listen-socket when set, else listen-tcp

  // What the service needs beyond the record; set before the server calls Host.
  std::string HostKeyFile;   // ssh-host-key; empty keeps a new key in memory for this run
  std::string ClientSocket;  // the socket the clients join through; empty opens a private one
  int64_t MaxSessions = kDefaultMaxSessions;
  int64_t MaxSessionsPerAddress = kMaxSessionsPerAddress;
  std::shared_ptr<LogLines> Logger;  // null drops the service's lines
  Timing timing = DefaultTiming();

  SSHServer();
  SSHServer(SSHServer&&) noexcept;
  ~SSHServer() override;  // Shutdown

  // Starts the service when ListenAddress is set (else does nothing); a failure is fatal.
  void Host(IncomingQueue& queue, net::EventLoops& loops) override;
  // Ends every session (each client gets SIGHUP, then SIGKILL after a grace, and is reaped),
  // closes the listener and removes the private directory. Call it before the server whose
  // queue Host was given goes away. Idempotent.
  void Shutdown(const std::string& reason) override;

  // Host without the fatal ending, for callers that handle the error.
  Status Start(IncomingQueue& queue, net::EventLoops& loops);
  // The TCP port the service listens on (0 when not started): for tests that listen on port 0.
  int Port() const;

 private:
  std::unique_ptr<Service> service_;
};

// The record as the server program fills it from its options.
inline SSHServer NewSSHServer(const std::string& listenSSH, const std::string& brikalBinary,
                              const std::string& listenSocket, const std::string& listenTCP) {
  SSHServer s;
  s.ListenAddress = listenSSH;
  s.BrikalBinary = brikalBinary;
  s.BrikalAddress = listenSocket.empty() ? listenTCP : listenSocket;
  return s;
}

// The listen-ssh text as a TCP host:port: read like listen-tcp, but a bare host, an empty
// port or an empty text get port 2222. A socket path is an error: SSH is served on TCP only.
Result<std::string> SSHListenAddress(const std::string& text);

using hosted::FindClient;

}  // namespace brikal::server::ssh
