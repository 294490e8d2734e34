// Chat line classification and log line form.
#include "brikal/chat_command.h"

#include "base/clock_text.h"

namespace brikal::client {
namespace {
// Sorts a chat line into a command or a plain message by its first characters, extracts the file
// name from a "/cpu" line and builds stamped log lines. The functions share no state, and
// CpuProfileName relies on its caller having classified the line first, since it does not check
// the prefix itself.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

ChatKind ClassifyChat(std::string_view line) {
  // Only the prefix counts, so "/cpux" is also kCpu, while " /ping" and "/Ping" are messages.
  if (StartsWith(line, "/cpu")) return ChatKind::kCpu;
  if (StartsWith(line, "/version")) return ChatKind::kVersion;
  if (StartsWith(line, "/ping")) return ChatKind::kPing;
  if (StartsWith(line, "/stats")) return ChatKind::kStats;
  return ChatKind::kMessage;
}

std::string CpuProfileName(std::string_view line) {
  // "/cpu" alone has 4 characters, and substr(5) on it would throw std::out_of_range.
  if (line.size() < 5) return {};
  std::string_view name = line.substr(5);
  while (!name.empty() && IsSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
  return std::string(name);
}

std::string LogLine(bool first, std::chrono::system_clock::time_point when, std::string_view text) {
  std::string out = first ? "" : "\n";
  out += LocalDateTime(when);
  out += ' ';
  out += text;
  return out;
}

}  // namespace brikal::client
