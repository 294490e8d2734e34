// SplitHostPort and ParsePort.
#include "base/host_port.h"

namespace brikal {

// Splitting only separates text, and ParsePort validates the port afterwards: "[::1]:4000" gives
// host "::1" and port "4000".
HostPort SplitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  HostPort hp;
  hp.host = std::string(address.substr(0, colon));
  if (colon != std::string_view::npos) hp.port = std::string(address.substr(colon + 1));
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

std::optional<int> ParsePort(std::string_view text) {
  // The length limit also bounds the sum at 99999, so int cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

}  // namespace brikal
