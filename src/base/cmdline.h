// Command-line options for both programs, read with getopt_long_only: one or two leading
// hyphens, "=value" or the next argument, switches with an optional "=true/false"; an argument
// that is not an option is an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brikal {

struct OptionDef {
  const char* name;
  const char* help;
  // Exactly one target is set; its value when parsing starts is the default shown.
  std::string* text = nullptr;
  int64_t* number = nullptr;
  bool* flag = nullptr;
};

// What a command line asks for: to run with the options read, the usage listing
// (-h, -help, --help), the version (-version, --version), or nothing, being wrong (an unknown
// option, a missing or malformed value, an argument that is not an option).
enum class CommandLine { kRun, kHelp, kVersion, kError };

// Parses argv into the targets; the first help or version request ends the parse. On kError,
// *error (when given) says what was wrong: "unknown option -bogus", "invalid value \"abc\"
// for -scale", "option -nick needs a value", "unexpected argument \"x\"".
CommandLine ParseCommandLine(int argc, char** argv, const std::vector<OptionDef>& defs,
                             std::string* error = nullptr);

// Returns for kRun. Otherwise prints the usage listing to standard output (kHelp), the version
// line (kVersion) or the error line and then the listing to standard error (kError), and
// exits with status 0, 0 or 2.
void ExitUnlessRun(CommandLine action, const std::string& usage, const std::string& version,
                   const std::string& error = {});

// "Usage of PROGRAM:" and every option in name order with its kind, help text and default.
std::string Usage(const char* program, const std::vector<OptionDef>& defs);

}  // namespace brikal
