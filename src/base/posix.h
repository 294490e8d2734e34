// Small helpers over the C library's error texts and descriptor writes, each in one place.
#pragma once

#include <string>
#include <string_view>

namespace brikal {

// The C library's text for an errno value. Safe from any thread (strerror is not).
std::string ErrnoText(int err);

// Writes all of text to fd, retrying interrupted and short writes; false on any other failure.
// Blocks while fd is full: not for event-loop threads or sockets of peers.
bool WriteFull(int fd, std::string_view text);

}  // namespace brikal
