// One connection of the web service, on Boost.Beast: its HTTP request (the page, an asset,
// or the upgrade to a WebSocket), and for a WebSocket the hosted session: keys in, screen out,
// resize, and the end.
#pragma once

#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange

#include <boost/asio.hpp>
#include <functional>
#include <memory>
#include <string>

#include "server/hosted/admission.h"
#include "server/hosted/home.h"
#include "server/hosted/terminal.h"

namespace brikal::server::web {

// What the connections of a service share; lives as long as the service's io_context runs.
struct Shared {
  const hosted::Context* ctx = nullptr;
  hosted::Admission* admission = nullptr;
};

class Connection;

// Starts serving an accepted socket; the connection keeps itself alive while it works. The
// returned handle closes it (on the io_context's thread) when the service stops.
std::weak_ptr<Connection> Serve(Shared& shared, boost::asio::ip::tcp::socket sock, hosted::Peer peer);
// Closes the connection; a session's client is hung up and reaped. Call on the io thread.
void Close(const std::shared_ptr<Connection>& c);
// True while the connection is still reading its HTTP request.
bool Reading(const Connection& c);

}  // namespace brikal::server::web
