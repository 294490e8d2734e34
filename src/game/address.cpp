// Address classification shared by dialling and listening.
#include "game/address.h"

namespace brikal::game {

NetworkAddress NetworkAndAddress(std::string_view address) {
  // The path test comes first: "a/b:1" is a socket path. An empty text gives ":1984".
  if (address.find_first_of("/\\") != std::string_view::npos) return {"unix", std::string(address)};
  if (address.find(':') != std::string_view::npos) return {"tcp", std::string(address)};
  return {"tcp", std::string(address) + ":" + std::to_string(kDefaultPort)};
}

std::optional<int> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

}  // namespace brikal::game
