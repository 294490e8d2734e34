// Address classification shared by dialling and listening.
#include "net/address.h"

namespace brikal::net {

NetworkAddress NetworkAndAddress(std::string_view address) {
  // The path test comes first: "a/b:1" is a socket path. An empty text gives ":1984".
  if (address.find_first_of("/\\") != std::string_view::npos) return {"unix", std::string(address)};
  if (address.find(':') != std::string_view::npos) return {"tcp", std::string(address)};
  return {"tcp", std::string(address) + ":" + std::to_string(kDefaultPort)};
}

}  // namespace brikal::net
