// Option parsing for the client. getopt keeps global state, so parsing resets it each call.
#include "client/options.h"

#include <cctype>

#include "base/host_port.h"

#ifndef BRIKAL_DEFAULT_SERVER
// A build that doesn't define its own server gets this one, which ServerSet turns down because its
// host ends in .invalid.
#define BRIKAL_DEFAULT_SERVER "brikal.invalid:1984"
#endif

namespace brikal::client {

const std::string& DefaultServer() {
  static const std::string server = BRIKAL_DEFAULT_SERVER;
  return server;
}

bool ServerSet(const std::string& address) {
  if (address.empty()) return false;
  if (address.find_first_of("/\\") != std::string::npos) return true;  // a socket path
  std::string host = SplitHostPort(address).host;
  // A fully qualified name may end in a dot: "games.invalid." becomes "games.invalid" here, or the
  // suffix test below would miss it.
  if (!host.empty() && host.back() == '.') host.pop_back();
  // std::tolower is undefined for negative values other than EOF, which a signed char can hold,
  // hence the cast.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The suffix is 8 characters long, so the size check asks for something before its dot;
  // "notinvalid" lacks the dot and counts as a real host.
  return host != "invalid" && !(host.size() > 8 && host.ends_with(".invalid"));
}

ParseResult ParseOptions(int argc, char** argv) {
  ParseResult r;
  Options& o = r.options;
  // Set before Usage and ParseCommandLine: the listing shows this address as the default, and it
  // stays when no -server is given.
  o.server = DefaultServer();
  const std::vector<OptionDef> defs = {
      {"scale", "UI scale", nullptr, &o.scale},
      {"nick", "nickname", &o.nick},
      {"matrix", "pre-fill matrix with pieces", &o.matrix},
      {"bot-speed", "computer players act this many times faster", nullptr, &o.botSpeed},
      {"bot-mistakes", "computer players' mistakes in a hundred pieces (-1: their level's)", nullptr,
       &o.botMistakes},
      {"connect", "connect to server address or socket path", &o.connect},
      {"server", "server address or socket path", &o.server},
      {"debug-address", "address to serve debug info", &o.debugAddress},
      {"debug", "enable debug logging", nullptr, nullptr, &o.debug},
      {"verbose", "enable verbose logging", nullptr, nullptr, &o.verbose},
  };
  r.usage = Usage(argc > 0 ? argv[0] : "brikal", defs);  // before parsing: shows the defaults
  r.version = std::string("brikal ") + BRIKAL_VERSION;  // from the build
  r.action = ParseCommandLine(argc, argv, defs, &r.error);
  return r;
}

Options ParseOptionsOrExit(int argc, char** argv) {
  ParseResult r = ParseOptions(argc, argv);
  ExitUnlessRun(r.action, r.usage, r.version, r.error);
  return r.options;
}

}  // namespace brikal::client
