// Option parsing for the server program. getopt keeps global state, so each call resets it.
#include "brikal-server/options.h"

#include <getopt.h>

#include <cstring>

namespace brikal::server {
namespace {

enum OptionId { kListenTCP = 1, kListenSocket, kListenSSH, kBrikal, kDebugAddress, kDebug, kVerbose, kHelp };

struct Spec {
  const char* name;
  const char* kind;  // "string", or "" for a switch
  const char* help;
};

// In name order, as the listing shows them. Every default is empty or off.
const Spec kSpecs[] = {
    {"brikal", "string", "path to brikal client"},
    {"debug", "", "enable debug logging"},
    {"debug-address", "string", "address to serve debug info"},
    {"listen-socket", "string", "host server on socket path"},
    {"listen-ssh", "string", "host SSH server on network address"},
    {"listen-tcp", "string", "host server on network address"},
    {"verbose", "", "enable verbose logging"},
};

std::string Usage(const char* program) {
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (const Spec& s : kSpecs) {
    out += "  -";
    out += s.name;
    if (*s.kind) {
      out += ' ';
      out += s.kind;
    }
    out += "\n    \t";
    out += s.help;
    out += *s.kind ? " (default \"\")" : " (default false)";
    out += '\n';
  }
  return out;
}

bool ParseSwitch(const char* text, bool& out) {
  if (text == nullptr) {
    out = true;
    return true;
  }
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue)
    if (std::strcmp(text, t) == 0) return out = true, true;
  for (const char* f : kFalse)
    if (std::strcmp(text, f) == 0) return out = false, true;
  return false;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv) {
  static const option kLong[] = {
      {"listen-tcp", required_argument, nullptr, kListenTCP},
      {"listen-socket", required_argument, nullptr, kListenSocket},
      {"listen-ssh", required_argument, nullptr, kListenSSH},
      {"brikal", required_argument, nullptr, kBrikal},
      {"debug-address", required_argument, nullptr, kDebugAddress},
      {"debug", optional_argument, nullptr, kDebug},
      {"verbose", optional_argument, nullptr, kVerbose},
      {"help", no_argument, nullptr, kHelp},
      {"h", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  ParseResult r;
  const char* program = argc > 0 ? argv[0] : "brikal-server";
  optind = 0;  // full re-initialisation, so repeated calls start afresh
  opterr = 0;  // the usage listing is our message
  bool ok = true;
  for (;;) {
    const int c = getopt_long_only(argc, argv, "+", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case kListenTCP: r.options.listenTCP = optarg; break;
      case kListenSocket: r.options.listenSocket = optarg; break;
      case kListenSSH: r.options.listenSSH = optarg; break;
      case kBrikal: r.options.brikal = optarg; break;
      case kDebugAddress: r.options.debugAddress = optarg; break;
      case kDebug: ok = ParseSwitch(optarg, r.options.debug); break;
      case kVerbose: ok = ParseSwitch(optarg, r.options.verbose); break;
      default: ok = false; break;  // unknown option, missing value or a request for help
    }
    if (!ok) break;
  }
  if (!ok) {
    r.ok = false;
    r.usage = Usage(program);
  }
  return r;
}

}  // namespace brikal::server
