// The client's command line: every option with its default, read with getopt_long_only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/cmdline.h"

namespace brikal::client {

struct Options {
  int64_t scale = 0;
  std::string nick{};
  std::string matrix{};
  int64_t botSpeed = 1;  // computer players act this many times faster (1 to 100)
  int64_t botMistakes = -1;  // how often in a hundred they misplace a piece; below 0: their level's
  std::string connect{};
  std::string server{};  // set to the build's default server by ParseOptions
  std::string debugAddress{};
  bool debug = false;
  bool verbose = false;
};

// The server address offered for online play when none is given (a build setting).
const std::string& DefaultServer();

// Whether an address names a server to play on: not empty and, unless it is a socket path,
// not a host under .invalid (the default's placeholder: such a name never resolves).
bool ServerSet(const std::string& address);

struct ParseResult {
  Options options;
  CommandLine action = CommandLine::kRun;
  std::string usage;    // the listing, for help and option errors
  std::string error;    // what was wrong, for an option error
  std::string version;  // "brikal VERSION"
};

// Parses argv. One or two leading hyphens, "=value" or the next argument, switches take an
// optional "=true/false"; an argument that is not an option is an error.
ParseResult ParseOptions(int argc, char** argv);

// Parses; help and the version are printed to stdout with status 0, an option error prints
// the usage listing to stderr and exits with status 2.
Options ParseOptionsOrExit(int argc, char** argv);

}  // namespace brikal::client
