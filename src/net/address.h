// Address text as users type it: a socket path when it holds a slash or a backslash, else a
// TCP host and port, the port defaulting to 1984.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/host_port.h"

namespace brikal::net {

inline constexpr int kDefaultPort = 1984;

struct NetworkAddress {
  std::string network;  // "tcp" or "unix"
  std::string address;  // host:port, or a file-system path
  friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;
};

NetworkAddress NetworkAndAddress(std::string_view address);


}  // namespace brikal::net
