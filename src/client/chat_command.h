// Classifying a submitted chat line and forming message-log lines.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brikal::client {

inline constexpr const char* kClientVersion = BRIKAL_VERSION;  // from the build

enum class ChatKind { kCpu, kVersion, kPing, kStats, kHelp, kMessage };

// Looks at the first bytes of the line exactly as typed: "/cpu", "/version", "/ping",
// "/stats" and "/help" are prefixes ("/versions" counts as "/version"); anything else is chat.
ChatKind ClassifyChat(std::string_view line);

// The chat commands, one line each, as help lists them.
inline constexpr const char* kChatCommandHelp[] = {
    "/help - these commands",
    "/ping - the time a message takes to the server and back",
    "/stats - players and games on the server, and its uptime",
    "/version - the client's version",
    "/cpu FILE - write a CPU profile to FILE; /cpu again stops it",
};

// The profile file named by a "/cpu" line: everything after the fifth byte, trimmed.
// Empty when the line is shorter than 5 bytes.
std::string CpuProfileName(std::string_view line);

// Opens the file a "/cpu" line names for the profiler to write into: created with mode 0644
// (the umask may take more away), never through a symbolic link, never waiting on a FIFO, and
// an existing file is emptied only when it is a regular file the caller owns. Gives the open
// descriptor, or "failed to open profile <name>: <cause>".
Result<int> OpenProfileFile(const std::string& name);

// One message as appended to the log: a line break before all but the first message, the
// local date and time, a space and the text.
std::string LogLine(bool first, std::chrono::system_clock::time_point when, std::string_view text);

}  // namespace brikal::client
