// Process-wide fatal exit with one hook for restoring the terminal first.
#include "base/fatal.h"
#include "base/posix.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace brikal {
namespace {
std::mutex hookMu;
std::function<void()>& Hook() {
  static std::function<void()> hook;
  return hook;
}
std::atomic<bool> dying{false};
}  // namespace

void SetFatalHook(std::function<void()> hook) {
  std::lock_guard lock(hookMu);
  Hook() = std::move(hook);
}

void fatal(const std::string& message) {
  if (!dying.exchange(true)) {
    std::function<void()> hook;
    {
      std::lock_guard lock(hookMu);
      hook = Hook();
    }
    if (hook) hook();
  }
  // write(2) directly: no buffering, safe even if iostreams are in a bad state.
  WriteFull(STDERR_FILENO, message + "\n");
  std::_Exit(1);
}

}  // namespace brikal
