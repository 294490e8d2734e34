// Command-line options for both programs, read with getopt_long_only: one or two leading
// hyphens, "=value" or the next argument, switches with an optional "=true/false", parsing
// stops at the first argument that is not an option.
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

// Parses argv into the targets. False on an unknown option, a missing or malformed value, or
// -h/-help/--help; the caller then prints Usage and exits with status 2.
bool ParseCommandLine(int argc, char** argv, const std::vector<OptionDef>& defs);

// "Usage of PROGRAM:" and every option in name order with its kind, help text and default.
std::string Usage(const char* program, const std::vector<OptionDef>& defs);

}  // namespace brikal
