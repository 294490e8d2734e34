// ErrnoText and WriteFull.
#include "base/posix.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brikal {

// System call failures come back here as values instead of being left in errno. ListenStream
// resolves the host and port, tries the addresses in order and describes the last failure through
// ErrnoText. LocalPort can then tell which port the system chose when "0" was asked for. A
// descriptor returned by ListenStream belongs to the caller.
std::string ErrnoText(int err) {
  char buf[256];
  // The GNU form: gives either buf or a static text of the library's, never a shared buffer.
  return ::strerror_r(err, buf, sizeof buf);
}

bool WriteFull(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever. Part of the
    // text may already be written.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<int> ListenStream(const char* host, const std::string& port, int family, int backlog) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (const int rc = ::getaddrinfo(host, port.c_str(), &hints, &res); rc != 0) return Error{::gai_strerror(rc)};
  // Reported only if no attempt replaces it with its own errno.
  int lastErr = EADDRNOTAVAIL;
  int fd = -1;
  // The loop ends at the first descriptor that stays open, so later addresses are not tried.
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    // No SO_REUSEPORT: a second server must not share a busy port silently.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (ai->ai_family == AF_INET6 && host == nullptr) {
      int no = 0;  // every interface means IPv4 too
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
      // Saved before close, which may change errno.
      lastErr = errno;
      ::close(fd);
      // Back to -1, so the loop goes on and a closed descriptor is never returned.
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) return Error{ErrnoText(lastErr)};
  return fd;
}

int LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  // The port is stored in network byte order, hence ntohs.
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
  return 0;
}

}  // namespace brikal
