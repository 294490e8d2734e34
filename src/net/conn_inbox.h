// An inbox: a connection's received commands as a queue, for code that waits for them on a
// task of its own (the client's join handshake and command task, the browser's listing).
// The connection's handler fills it without waiting; a consumer that falls kInboxLines
// behind has its connection closed, as a peer that does not read has. The queue closes when
// the connection finishes.
#pragma once

#include <cstddef>
#include <memory>

#include "base/chan.h"
#include "wire/command.h"
#include "net/conn.h"

namespace brikal::net {

inline constexpr std::size_t kInboxLines = 4096;

using Inbox = Chan<wire::CommandPtr>;

// Sets the connection's handler to fill the returned inbox (so it takes the handler's
// place: a connection has one).
std::shared_ptr<Inbox> OpenInbox(const ConnPtr& conn);

}  // namespace brikal::net
