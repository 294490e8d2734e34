// Option parsing for the client. getopt keeps global state, so parsing resets it each call.
#include "brikal/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef BRIKAL_DEFAULT_SERVER
// Turns the client's arguments into an Options value with getopt_long_only, or into a usage
// listing when an argument is bad or help is asked for. ParseOptions walks the arguments and
// stores each value as it comes, using ParseInt and ParseSwitch for those that can be malformed.
// ParseOptionsOrExit wraps it for the program and ends the process on failure. The default server
// can be set at build time by defining this macro, and it reaches both the parsed result and the
// listing through DefaultServer.
#define BRIKAL_DEFAULT_SERVER "brikal.invalid:1984"
#endif

namespace brikal::client {
namespace {

// getopt returns these values directly. They start at 1 because 0 is its answer for options that
// set a flag, and they stay clear of -1 (the end) and '?' (an error).
enum OptionId { kScale = 1, kNick, kMatrix, kConnect, kServer, kDebugAddress, kDebug, kVerbose, kHelp };

struct Spec {
  const char* name;
  const char* kind;  // "int", "string" or "" for a switch
  const char* help;
  // Null means the default comes from DefaultServer() when the listing is printed.
  const char* def;
};

// Feeds the usage listing only. A new option also needs an entry in kLong and a case in
// ParseOptions, or it would be listed but refused.
const Spec kSpecs[] = {
    {"connect", "string", "connect to server address or socket path", ""},
    {"debug", "", "enable debug logging", "false"},
    {"debug-address", "string", "address to serve debug info", ""},
    {"matrix", "string", "pre-fill matrix with pieces", ""},
    {"nick", "string", "nickname", ""},
    {"scale", "int", "UI scale", "0"},
    {"server", "string", "server address or socket path", nullptr},
    {"verbose", "", "enable verbose logging", "false"},
};

std::string Usage(const char* program) {
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (const Spec& s : kSpecs) {
    out += "  -";
    out += s.name;
    if (*s.kind) {
      out += " ";
      out += s.kind;
    }
    out += "\n    \t";
    out += s.help;
    const std::string def = s.def ? s.def : DefaultServer();
    // Empty, false and 0 defaults are left out, so "scale" shows none while "server" shows its
    // address in quotes.
    if (!def.empty() && def != "false" && def != "0") {
      out += " (default ";
      out += *s.kind && std::strcmp(s.kind, "string") == 0 ? "\"" + def + "\"" : def;
      out += ")";
    }
    out += "\n";
  }
  return out;
}

bool ParseInt(const char* text, int64_t& out) {
  if (text == nullptr || *text == '\0') return false;
  // strtoll sets errno only on failure, so an old value left in place would make a good number
  // look bad.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8.
  const long long v = std::strtoll(text, &end, 0);
  // Refuses overflow and trailing text: "2.5" stops at the dot. The caller's value is untouched on
  // failure.
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// A switch is on when given alone; "=true/false" (and the usual spellings) set it explicitly.
bool ParseSwitch(const char* text, bool& out) {
  // A switch's value must be joined with "=". In "-debug false" the text here is null, so debug
  // goes on, and "false" ends parsing as a non-option.
  if (text == nullptr) {
    out = true;
    return true;
  }
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  // The return value says whether the text was understood, not the switch's state: "false" stores
  // false and returns true.
  for (const char* t : kTrue)
    if (std::strcmp(text, t) == 0) return out = true, true;
  for (const char* f : kFalse)
    if (std::strcmp(text, f) == 0) return out = false, true;
  return false;
}

}  // namespace

const std::string& DefaultServer() {
  static const std::string server = BRIKAL_DEFAULT_SERVER;
  return server;
}

ParseResult ParseOptions(int argc, char** argv) {
  static const option kLong[] = {
      {"scale", required_argument, nullptr, kScale},
      {"nick", required_argument, nullptr, kNick},
      {"matrix", required_argument, nullptr, kMatrix},
      {"connect", required_argument, nullptr, kConnect},
      {"server", required_argument, nullptr, kServer},
      {"debug-address", required_argument, nullptr, kDebugAddress},
      {"debug", optional_argument, nullptr, kDebug},
      {"verbose", optional_argument, nullptr, kVerbose},
      {"help", no_argument, nullptr, kHelp},
      {"h", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  ParseResult r;
  r.options.server = DefaultServer();
  const char* program = argc > 0 ? argv[0] : "brikal";
  optind = 0;  // full re-initialisation, so repeated calls (tests) start afresh
  opterr = 0;  // the usage listing is our message
  bool ok = true;
  for (;;) {
    // The leading "+" stops at the first non-option instead of moving it to the end. Unique
    // abbreviations are accepted too, so "-verb" means verbose.
    const int c = getopt_long_only(argc, argv, "+", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case kScale: ok = ParseInt(optarg, r.options.scale); break;
      case kNick: r.options.nick = optarg; break;
      case kMatrix: r.options.matrix = optarg; break;
      case kConnect: r.options.connect = optarg; break;
      case kServer: r.options.server = optarg; break;
      case kDebugAddress: r.options.debugAddress = optarg; break;
      case kDebug: ok = ParseSwitch(optarg, r.options.debug); break;
      case kVerbose: ok = ParseSwitch(optarg, r.options.verbose); break;
      default: ok = false; break;  // unknown option, missing value or a request for help
    }
    // Leaves at the first error. Otherwise, in "-scale=x -debug", the good switch would set ok
    // back to true.
    if (!ok) break;
  }
  if (!ok) {
    r.ok = false;
    r.usage = Usage(program);
  }
  return r;
}

Options ParseOptionsOrExit(int argc, char** argv) {
  ParseResult r = ParseOptions(argc, argv);
  if (!r.ok) {
    // A request for help ends here as well, so it also prints to stderr and exits with status 2.
    std::fputs(r.usage.c_str(), stderr);
    std::exit(2);
  }
  return r.options;
}

}  // namespace brikal::client
