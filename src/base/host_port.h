// Host and port text of TCP addresses, read one way everywhere ("host:port", "[v6]:port",
// ":port").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brikal {

struct HostPort {
  std::string host;  // without the brackets of an IPv6 address; empty for ":port"
  std::string port;  // as typed; check it with ParsePort
};

// Splits at the last colon; without one, all of it is the host and the port is empty.
HostPort SplitHostPort(std::string_view address);

// A TCP port as typed: one to five decimal digits, nothing else (no sign, no spaces), at most
// 65535. 0 asks the system for a free port when listening.
std::optional<int> ParsePort(std::string_view text);

}  // namespace brikal
