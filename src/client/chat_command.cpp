// Chat line classification and log line form.
#include "client/chat_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/clock_text.h"
#include "base/posix.h"
#include "base/utf8.h"

namespace brikal::client {
namespace {
// substr stops at the end of s, so a line shorter than the prefix compares unequal: "/cp" is not
// "/cpu".
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
}  // namespace

ChatKind ClassifyChat(std::string_view line) {
  if (StartsWith(line, "/cpu")) return ChatKind::kCpu;
  if (StartsWith(line, "/version")) return ChatKind::kVersion;
  if (StartsWith(line, "/ping")) return ChatKind::kPing;
  if (StartsWith(line, "/stats")) return ChatKind::kStats;
  if (StartsWith(line, "/help")) return ChatKind::kHelp;
  return ChatKind::kMessage;
}

std::string CpuProfileName(std::string_view line) {
  // Without this check substr(5) would throw on a shorter line; at exactly 5 bytes it gives an
  // empty name.
  if (line.size() < 5) return {};
  std::string_view name = line.substr(5);
  while (!name.empty() && utf8::IsAsciiSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && utf8::IsAsciiSpace(name.back())) name.remove_suffix(1);
  return std::string(name);
}

Result<int> OpenProfileFile(const std::string& name) {
  auto failed = [&](const std::string& cause) { return Error::Failed("open profile " + name, cause); };
  // O_TRUNC is left out on purpose: the file keeps its contents until the checks below have
  // passed. With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno == ELOOP ? "it is a symbolic link" : ErrnoText(errno));
  struct stat st {};
  std::string refused;
  // The checks look at the open descriptor, not the name, so they hold for the very file that is
  // returned. Emptying comes last, reached only by a regular file of the caller's own.
  if (::fstat(fd, &st) != 0) {
    refused = "cannot be examined";
  } else if (!S_ISREG(st.st_mode)) {
    refused = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    refused = "the file belongs to someone else";
  } else if (::ftruncate(fd, 0) != 0) {
    refused = ErrnoText(errno);
  }
  // A refused file is closed here; on success the descriptor passes to the caller, who must close
  // it.
  if (!refused.empty()) {
    ::close(fd);
    return failed(refused);
  }
  return fd;
}

std::string LogLine(bool first, std::chrono::system_clock::time_point when, std::string_view text) {
  std::string out = first ? "" : "\n";
  out += LocalDateTime(when);
  out += ' ';
  out += text;
  return out;
}

}  // namespace brikal::client
