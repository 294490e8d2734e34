// The server program's options: names, help texts and defaults in one table.
#include "brikal-server/options.h"

#include <string>

#include "bot/level.h"

namespace brikal::server {

namespace {

// The error of the first limit out of its range; empty when all are in theirs.
std::string OutOfRange(const Options& o) {
  // Both ends of a range are allowed. A chat-rate of 0 gives: invalid value "0" for -chat-rate: 1
  // to 1000.
  const struct {
    const char* name;
    int64_t value, low, high;
  } limits[] = {{"tcp-max-per-address", o.tcpMaxPerAddress, 1, 1 << 20},
                {"max-games-per-address", o.maxGamesPerAddress, 1, 1 << 20},
                {"ssh-max-per-address", o.sshMaxPerAddress, 1, 1 << 20},
                {"chat-rate", o.chatRate, 1, 1000},
                {"chat-burst", o.chatBurst, 1, 1000}};
  // The table's order decides which option is reported when several are out of range.
  for (const auto& l : limits) {
    if (l.value >= l.low && l.value <= l.high) continue;
    return "invalid value \"" + std::to_string(l.value) + "\" for -" + l.name + ": " + std::to_string(l.low) +
           " to " + std::to_string(l.high);
  }
  return {};
}

}  // namespace

// Works in three steps: a table ties each option name to a field of r.options, the parser fills
// those fields, and the range checks then turn a bad value into kError with a message. Nothing is
// printed and the process is not ended here; that is left to ParseOptionsOrExit.
ParseResult ParseOptions(int argc, char** argv) {
  ParseResult r;
  Options& o = r.options;
  std::string adminPath;  // handled before parsing (see main): listed here only
  // The place of the pointer tells the option's kind: third for text, fourth for a number, fifth
  // for a switch, with nullptr in the places before it. A new option needs its pointer in the
  // right place, and a range check below if not every value will do.
  const std::vector<OptionDef> defs = {
      {"listen-tcp", "host server on network address", &o.listenTCP},
      {"listen-socket", "host server on socket path", &o.listenSocket},
      {"listen-ssh", "host SSH server on network address", &o.listenSSH},
      {"brikal", "path to brikal client", &o.brikal},
      {"ssh-host-key", "SSH host key file (Ed25519), created if missing", &o.sshHostKey},
      {"ssh-max-sessions", "most SSH players at once", nullptr, &o.sshMaxSessions},
      {"listen-web", "serve play in a browser on network address (port 8080 unless given)", &o.listenWeb},
      {"web-max-sessions", "most browser players at once", nullptr, &o.webMaxSessions},
      {"debug-address", "address to serve debug info", &o.debugAddress},
      {"debug", "enable debug logging", nullptr, nullptr, &o.debug},
      {"verbose", "enable verbose logging", nullptr, nullptr, &o.verbose},
      {"loops", "event loops serving the connections, 2 to 16 (0: one per 8 cores)", nullptr, &o.loops},
      {"bots", "computer players kept in the eternal games while they have fewer than two people, 0 to 30", nullptr, &o.bots},
      {"bot-level", "the computer players' level: easy, normal or hard", &o.botLevel},
      {"loop-nice", "how much lower than the games' passes the event loops run, 0 to 19 (-1: 8 on shared cores)", nullptr, &o.loopNice},
      {"admin-socket", "local socket path for the operator's commands", &o.adminSocket},
      {"admin", "send one command (the arguments after the path) to the admin socket at this path and print the answer", &adminPath},
      {"ban-file", "file keeping the bans, one a line", &o.banFile},
      {"motd", "file of up to 20 lines shown to each player on joining", &o.motd},
      {"drain-seconds", "seconds from a stop signal to the end, players warned (0: at once)", nullptr, &o.drainSeconds},
      {"idle-seconds", "seconds a player may stay idle in a match before it is removed", nullptr, &o.idleSeconds},
      {"tcp-max-per-address", "most TCP connections from one address at once", nullptr, &o.tcpMaxPerAddress},
      {"max-games-per-address", "most live custom games made from one address's network", nullptr, &o.maxGamesPerAddress},
      {"ssh-max-per-address", "most SSH players from one address at once", nullptr, &o.sshMaxPerAddress},
      {"chat-rate", "chat lines a player may send a second, on average", nullptr, &o.chatRate},
      {"chat-burst", "chat lines a player may send at once", nullptr, &o.chatBurst},
  };
  // An empty argument list has no argv[0] to show, hence the fixed name.
  r.usage = Usage(argc > 0 ? argv[0] : "brikal-server", defs);  // before parsing: shows the defaults
  r.version = std::string("brikal-server ") + BRIKAL_VERSION;     // from the build
  // Writes through the pointers in defs, so o and adminPath must outlive this call.
  r.action = ParseCommandLine(argc, argv, defs, &r.error);
  // Any other outcome goes back as it is, so the range checks cannot replace the parser's own
  // error or turn another action into one.
  if (r.action != CommandLine::kRun) return r;
  // The checks form one chain that stops at the first failure, so r.error names a single option:
  // with ssh-max-sessions 0 and bots 40, only the first is reported.
  if (o.sshMaxSessions < 1) {
    r.action = CommandLine::kError;
    r.error = "invalid value \"" + std::to_string(o.sshMaxSessions) + "\" for -ssh-max-sessions: at least 1";
  } else if (o.bots < 0 || o.bots > 30) {
    r.action = CommandLine::kError;
    r.error = "invalid value \"" + std::to_string(o.bots) + "\" for -bots: 0 to 30";
  } else if (o.drainSeconds < 0 || o.drainSeconds > 86400) {
    // Zero passes this check, as it means ending at once; 86400 is one day.
    r.action = CommandLine::kError;
    r.error = "invalid value \"" + std::to_string(o.drainSeconds) + "\" for -drain-seconds: 0 to 86400";
  } else if (o.idleSeconds < 10 || o.idleSeconds > 86400) {
    // Unlike the drain, idling has no zero setting: 9 is refused and 10 is the least accepted.
    r.action = CommandLine::kError;
    r.error = "invalid value \"" + std::to_string(o.idleSeconds) + "\" for -idle-seconds: 10 to 86400";
  } else if (!bot::ParseLevel(o.botLevel)) {
    // The level is checked even when bots is 0. The server's main dereferences ParseLevel's result
    // for this same text without testing it, so this check has to stay ahead of that.
    r.action = CommandLine::kError;
    r.error = "invalid value \"" + o.botLevel + "\" for -bot-level: easy, normal or hard";
  } else if (std::string bad = OutOfRange(o); !bad.empty()) {
    // An empty text from OutOfRange means no limit was broken, and the chain then goes on to the
    // browser limit.
    r.action = CommandLine::kError;
    r.error = std::move(bad);
  } else if (o.webMaxSessions < 1) {
    r.action = CommandLine::kError;
    r.error = "invalid value \"" + std::to_string(o.webMaxSessions) + "\" for -web-max-sessions: at least 1";
  }
  // The values of loops and loopNice leave here unchecked; main clamps them to 0 to 1024 and -1 to
  // 19, so loops 5000 becomes 1024.
  return r;
}

// Relies on ExitUnlessRun coming back only for kRun, so that the caller gets options that passed
// the checks above.
Options ParseOptionsOrExit(int argc, char** argv) {
  ParseResult r = ParseOptions(argc, argv);
  ExitUnlessRun(r.action, r.usage, r.version, r.error);
  return r.options;
}

}  // namespace brikal::server
