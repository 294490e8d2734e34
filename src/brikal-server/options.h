// The server program's command line, read with getopt_long_only.
#pragma once

#include <cstdint>
#include <string>

#include "base/cmdline.h"

namespace brikal::server {

struct Options {
  std::string listenTCP;
  std::string listenSocket;
  std::string listenSSH;
  std::string brikal;
  std::string sshHostKey;
  int64_t sshMaxSessions = 64;
  int64_t sshMaxPerAddress = 4;
  std::string listenWeb;
  int64_t webMaxSessions = 64;
  std::string debugAddress;
  bool debug = false;
  bool verbose = false;
  int64_t loops = 0;  // event loops for the connections; 0: one per 8 cores (2 to 16)
  // How much nicer the event loops run than the rest, so that on cores short of time the
  // games' passes keep their period and reading waits; -1: 8 where the loops must share
  // cores with the passes, else 0 (measured in bench/load/NOTES.md).
  int64_t loopNice = -1;
  int64_t bots = 0;                 // computer players kept in the eternal games, 0 to 30
  std::string botLevel = "normal";  // easy, normal or hard
  std::string adminSocket;  // the operator's commands, when set
  std::string banFile;
  std::string motd;
  int64_t drainSeconds = 10;  // from a stop signal or drain to the end; 0: at once
  int64_t idleSeconds = 60;   // idle time in a match before a player is removed
  int64_t tcpMaxPerAddress = 64;    // open TCP connections from one address
  int64_t maxGamesPerAddress = 64;  // live custom games made from one address's network
  int64_t chatRate = 5;             // chat lines a player gains a second
  int64_t chatBurst = 10;           // chat lines a player may send at once

  // 2 verbose, 1 debug, 0 otherwise.
  int LogLevel() const { return verbose ? 2 : debug ? 1 : 0; }
};

struct ParseResult {
  Options options;
  CommandLine action = CommandLine::kRun;
  std::string usage;    // the listing, for help and option errors
  std::string error;    // what was wrong, for an option error
  std::string version;  // "brikal-server VERSION"
};

// One or two leading hyphens, "=value" or the next argument; switches take an optional
// "=true/false". An unknown option, a missing or malformed value, an argument that is not an
// option, -ssh-max-sessions or -web-max-sessions below 1, -bots outside 0 to 30 or an unknown
// -bot-level is an error; -h/-help/--help ask for the usage listing, -version/--version for the
// version.
ParseResult ParseOptions(int argc, char** argv);

// Parses; help and the version are printed to stdout with status 0, an option error prints
// the usage listing to stderr and exits with status 2.
Options ParseOptionsOrExit(int argc, char** argv);

}  // namespace brikal::server
