// One SSH session of the service: handshake, terminal, the client in it, and the end.
#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <string>

#include "server/ssh/timing.h"

namespace brikal::server::ssh {

// What every session of a service shares; fixed once the service runs.
struct Context {
  Timing timing;
  std::string client;  // the client program, an absolute path
  std::string socket;  // the server's local socket, given to the client as -server
  std::string home;    // the service's private directory: HOME and working directory of clients
  int stopFd = -1;     // readable once the service stops
  std::function<void(const std::string&)> log;
};

// Runs the session on an accepted connection (session owns it) until it ends: the client
// exited, the SSH connection closed, the handshake took too long or the service stopped. The
// client is reaped before it returns. peer is "address:port" for the log.
void RunSession(const Context& ctx, ssh_session session, const std::string& peer);

// The TERM a client gets: the requested one when it is a plain terminal name, else "xterm".
std::string CleanTerm(const std::string& requested);

}  // namespace brikal::server::ssh
