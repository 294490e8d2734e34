// One SSH session of the service: handshake, terminal, the client in it, and the end.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <string>

#include "server/hosted/admission.h"
#include "server/hosted/terminal.h"

namespace brikal::server::ssh {

using hosted::Context;

// Runs the session on an accepted connection (session owns it) until it ends: the client
// exited, the SSH connection closed, the handshake took too long, admission closed it for room
// (evicted) or the service stopped. The ticket becomes a session's before the client starts;
// the client is reaped before it returns. peer is "address:port" for the log.
void RunSession(const Context& ctx, ssh_session session, const std::string& peer, hosted::Admission::Ticket& ticket,
                const std::atomic<bool>& evicted);

}  // namespace brikal::server::ssh
