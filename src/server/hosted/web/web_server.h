// WebServer: play in a browser. "/" serves a page with a terminal (xterm.js, served from this
// program), and each WebSocket on "/ws" is one hosted session: the real brikal client in a
// pseudo terminal of its own, as for SSH, its window sized by the browser. Nothing else is
// served; TLS is left to a reverse proxy in front.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/accept.h"
#include "server/hosted/timing.h"
#include "server/server_log.h"

namespace brikal::server::web {

inline constexpr int kDefaultWebPort = 8080;
inline constexpr int64_t kDefaultMaxSessions = 64;
inline constexpr int kMaxSessionsPerAddress = 4;

class Service;

struct WebServer : ServerInterface {
  std::string ListenAddress;  // listen-web
  std::string BrikalBinary;   // brikal
  std::string ClientSocket;   // the socket the clients join through; empty opens a private one
  int64_t MaxSessions = kDefaultMaxSessions;  // web-max-sessions
  std::shared_ptr<LogLines> Logger;           // null drops the service's lines
  hosted::Timing timing = hosted::DefaultTiming();

  WebServer();
  WebServer(WebServer&&) noexcept;
  ~WebServer() override;  // Shutdown

  // Starts the service when ListenAddress is set (else does nothing); a failure is fatal.
  void Host(IncomingQueue& queue, net::EventLoops& loops) override;
  // Ends every session (each client is hung up, then killed after a grace, and reaped) and
  // closes the listener. Idempotent.
  void Shutdown(const std::string& reason) override;

  // Host without the fatal ending, for callers that handle the error.
  Status Start(IncomingQueue& queue, net::EventLoops& loops);
  int Port() const;  // 0 when not started

 private:
  std::unique_ptr<Service> service_;
};

// The listen-web text as a TCP host:port: a bare host, an empty port or an empty text get
// port 8080. A socket path is an error.
Result<std::string> WebListenAddress(const std::string& text);

}  // namespace brikal::server::web
