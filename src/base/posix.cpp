// ErrnoText and WriteFull.
#include "base/posix.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brikal {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU form: gives either buf or a static text of the library's, never a shared buffer.
  return ::strerror_r(err, buf, sizeof buf);
}

bool WriteFull(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace brikal
