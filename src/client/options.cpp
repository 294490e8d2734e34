// Option parsing for the client. getopt keeps global state, so parsing resets it each call.
#include "client/options.h"

#include "base/cmdline.h"

#include <cstdio>
#include <cstdlib>

#ifndef BRIKAL_DEFAULT_SERVER
// Used only when the build does not define the address itself.
#define BRIKAL_DEFAULT_SERVER "brikal.invalid:1984"
#endif

namespace brikal::client {

const std::string& DefaultServer() {
  static const std::string server = BRIKAL_DEFAULT_SERVER;
  return server;
}

// The definitions hold pointers into the result, so parsing writes straight into it. The default
// server is set first, to stand when no option replaces it, and the usage text is made before
// parsing, while the fields still hold their defaults. An empty argv falls back to a fixed program
// name.
ParseResult ParseOptions(int argc, char** argv) {
  ParseResult r;
  Options& o = r.options;
  o.server = DefaultServer();
  const std::vector<OptionDef> defs = {
      {"scale", "UI scale", nullptr, &o.scale},
      {"nick", "nickname", &o.nick},
      {"matrix", "pre-fill matrix with pieces", &o.matrix},
      {"connect", "connect to server address or socket path", &o.connect},
      {"server", "server address or socket path", &o.server},
      {"debug-address", "address to serve debug info", &o.debugAddress},
      {"debug", "enable debug logging", nullptr, nullptr, &o.debug},
      {"verbose", "enable verbose logging", nullptr, nullptr, &o.verbose},
  };
  const std::string usage = Usage(argc > 0 ? argv[0] : "brikal", defs);
  if (!ParseCommandLine(argc, argv, defs)) {
    r.ok = false;
    r.usage = usage;
  }
  return r;
}

// Returns only when parsing succeeded; otherwise the process ends here.
Options ParseOptionsOrExit(int argc, char** argv) {
  ParseResult r = ParseOptions(argc, argv);
  if (!r.ok) {
    std::fputs(r.usage.c_str(), stderr);
    std::exit(2);
  }
  return r.options;
}

}  // namespace brikal::client
