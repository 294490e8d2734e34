// Table-driven option parsing over getopt_long_only. getopt keeps global state, so each call
// re-initialises it (tests parse many times).
#include "base/cmdline.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brikal {
namespace {

// Leaves out untouched when the text matches neither list, so a refused value keeps the default.
// The match is exact: "yes" or "tRUE" is refused.
bool ParseSwitch(const char* text, bool& out) {
  // A bare "-name" arrives without text, because getopt hands over an optional value only when it
  // is joined with "=". In "-name false" the second word is therefore reported as an unexpected
  // argument.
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

bool ParseInt(const char* text, int64_t& out) {
  if (text == nullptr || *text == '\0') return false;
  // strtoll reports overflow only through errno, which a success leaves as it was, so a stale
  // value would reject a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 reads the prefix: "0x10" is 16 and "010" is 8. Text left over, as in "12k", fails the
  // check on end.
  const long long v = std::strtoll(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// Exactly one target must be set, since the last branch dereferences flag unchecked. Only a switch
// can arrive with a null arg; the other kinds are declared with a required one.
bool Apply(const OptionDef& d, const char* arg) {
  if (d.text) return *d.text = arg, true;
  if (d.number) return ParseInt(arg, *d.number);
  return ParseSwitch(arg, *d.flag);
}

}  // namespace

namespace {

// The option as the command line spelled it, without a value after "=".
std::string Spelled(const char* arg) {
  std::string s = arg ? arg : "";
  if (const auto eq = s.find('='); eq != std::string::npos) s.resize(eq);
  return s;
}

CommandLine Wrong(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return CommandLine::kError;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, const std::vector<OptionDef>& defs, std::string* error) {
  std::vector<option> longs;
  // Keeps the order of defs, so the index getopt reports is also the index into defs. With val 0
  // every recognised option returns 0 and index tells them apart.
  for (const OptionDef& d : defs) longs.push_back({d.name, d.flag ? optional_argument : required_argument, nullptr, 0});
  // The built-in options follow the caller's: with 5 defs, "help" is 5, "h" is 6 and "version" is
  // 7. Adding one here means adjusting version below.
  const int help = static_cast<int>(longs.size());
  longs.push_back({"help", no_argument, nullptr, 0});
  longs.push_back({"h", no_argument, nullptr, 0});
  longs.push_back({"version", no_argument, nullptr, 0});
  const int version = help + 2;
  longs.push_back({nullptr, 0, nullptr, 0});
  optind = 0;  // full re-initialisation
  opterr = 0;  // the messages are ours
  for (;;) {
    int index = -1;
    // The "+" stops the scan at the first argument that is not an option instead of moving it
    // behind the options, so optind then points at it.
    const int c = getopt_long_only(argc, argv, "+", longs.data(), &index);
    if (c == -1) {
      if (optind < argc) return Wrong(error, "unexpected argument \"" + std::string(argv[optind]) + "\"");
      return CommandLine::kRun;
    }
    if (c != 0 || index < 0 || index > version) {
      // getopt has stepped past the element it could not take: an unknown name, or a known
      // one at the end of the line without its value.
      const std::string arg = Spelled(optind > 0 && optind <= argc ? argv[optind - 1] : nullptr);
      const std::size_t at = arg.find_first_not_of('-');
      const std::string name = at == std::string::npos ? "" : arg.substr(at);
      // A name found in defs can only have failed for want of its value; anything else is unknown.
      for (const OptionDef& d : defs) {
        if (name == d.name) return Wrong(error, "option " + arg + " needs a value");
      }
      return Wrong(error, "unknown option " + arg);
    }
    if (index == version) return CommandLine::kVersion;
    if (index >= help) return CommandLine::kHelp;
    const OptionDef& d = defs[static_cast<std::size_t>(index)];
    // Targets are written as the parse goes, so options read before an error or a help request
    // keep their new values.
    if (!Apply(d, optarg)) {
      return Wrong(error, "invalid value \"" + std::string(optarg ? optarg : "") + "\" for -" + d.name);
    }
  }
}

void ExitUnlessRun(CommandLine action, const std::string& usage, const std::string& version, const std::string& error) {
  switch (action) {
    case CommandLine::kRun: return;
    case CommandLine::kHelp: std::fputs(usage.c_str(), stdout); break;
    case CommandLine::kVersion: std::fputs((version + "\n").c_str(), stdout); break;
    case CommandLine::kError:
      if (!error.empty()) std::fputs((error + "\n").c_str(), stderr);
      std::fputs(usage.c_str(), stderr);
      std::exit(2);
  }
  // Output to a pipe or file is buffered, so a failed write may show only at the flush; it turns
  // status 0 into 1.
  std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}

// Shows the targets' present values as defaults, so it has to run before ParseCommandLine changes
// them. Pointers are sorted, which leaves the order of defs alone.
std::string Usage(const char* program, const std::vector<OptionDef>& defs) {
  std::vector<const OptionDef*> sorted;
  for (const OptionDef& d : defs) sorted.push_back(&d);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
  std::string out = std::string("Usage of ") + program + ":\n";
  for (const OptionDef* d : sorted) {
    out += "  -";
    out += d->name;
    out += d->text ? " string" : d->number ? " int" : "";
    out += "\n    \t";
    out += d->help;
    if (d->text) {
      out += " (default \"" + *d->text + "\")";
    } else if (d->number) {
      out += " (default " + std::to_string(*d->number) + ")";
    } else {
      out += *d->flag ? " (default true)" : " (default false)";
    }
    out += '\n';
  }
  return out;
}

}  // namespace brikal
