// Small helpers over the C library's error texts and descriptor writes, each in one place.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace brikal {

// The C library's text for an errno value. Safe from any thread (strerror is not).
std::string ErrnoText(int err);

// Writes all of text to fd, retrying interrupted and short writes; false on any other failure.
// Blocks while fd is full: not for event-loop threads or sockets of peers.
bool WriteFull(int fd, std::string_view text);

// A non-blocking TCP socket listening on host:port (host null: every interface of the family,
// IPv6 sockets then taking IPv4 too), the first address that binds; the cause when none does.
Result<int> ListenStream(const char* host, const std::string& port, int family, int backlog);

// The port a bound TCP socket listens on (0 when it cannot be told).
int LocalPort(int fd);

}  // namespace brikal
