// The admin socket's listener and its one-command client.
#include "server/admin.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fatal.h"
#include "base/posix.h"

namespace brikal::server {

namespace {

// A command line longer than this is refused; an operator that sends nothing for this long
// is let go, so that the next one gets in.
constexpr std::size_t kMaxCommand = 4096;
constexpr int kIdleMillis = 30000;

// The path must leave at least one byte of sun_path unused: sa starts zeroed, so that byte ends
// the string that lstat reads in NobodyListens. An empty path is refused too.
Result<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof sa.sun_path) return Error{"socket path too long"};
  std::memcpy(sa.sun_path, path.data(), path.size());
  return sa;
}

// Tells a leftover socket file from one in use by connecting to it. Only a refused connection
// counts as abandoned; on any other outcome, or when the path is not itself a socket (lstat does
// not follow links), Open leaves the file alone.
bool NobodyListens(const sockaddr_un& sa) {
  struct stat st {};
  if (::lstat(sa.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  return refused;
}

// Tells from its last line whether an answer is complete. The search skips the final newline: in
// "a\nok\n" it starts at index 3, finds the newline at 1 and leaves "ok\n".
bool LastLineEnds(const std::string& answer) {
  if (answer.empty() || answer.back() != '\n') return false;
  const auto start = answer.rfind('\n', answer.size() - 2);
  const std::string last = answer.substr(start == std::string::npos ? 0 : start + 1);
  return last == "ok\n" || last.rfind("error: ", 0) == 0;
}

}  // namespace

Result<std::unique_ptr<AdminSocket>> AdminSocket::Open(const std::string& path, Handler handler) {
  auto sa = SocketAddress(path);
  if (!sa) return Error{"failed to listen on " + path + ": " + sa.error().message};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{"failed to listen on " + path + ": " + ErrnoText(errno)};
  // Only the server's user may connect: the mask holds from the bind on.
  const mode_t old = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa);
  if (rc != 0 && errno == EADDRINUSE && NobodyListens(*sa) && ::unlink(path.c_str()) == 0) {
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa);
  }
  const int err = errno;
  ::umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return Error{"failed to listen on " + path + ": " + ErrnoText(rc != 0 ? err : errno)};
  }
  // From here the object owns fd and the socket file, so if the task does not start, the
  // destructor closes the one and removes the other.
  std::unique_ptr<AdminSocket> s(new AdminSocket(path, fd, std::move(handler)));
  auto t = Task::Start([raw = s.get()](const StopToken& stop) { raw->serve(stop); });
  if (!t) return Error{t.error().message};
  s->task_ = std::move(t.value());
  return s;
}

AdminSocket::AdminSocket(std::string path, int fd, Handler handler)
    : path_(std::move(path)), fd_(fd), handler_(std::move(handler)) {}

// The task is joined before the descriptor is closed, since serve uses fd_ and handler_ until it
// ends.
AdminSocket::~AdminSocket() {
  task_.RequestStop();
  task_.Join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void AdminSocket::serve(const StopToken& stop) {
  while (!stop.StopRequested()) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms limit lets the loop look at stop again when nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    serveOne(c);
    ::close(c);
  }
}

// Input arrives in arbitrary pieces, so buf carries an unfinished line over to the next read:
// "a\nb\nc" gets two answers and keeps "c". The idle limit starts afresh for each read.
void AdminSocket::serveOne(int fd) {
  std::string buf;
  char chunk[1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kIdleMillis) <= 0) return;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!WriteFull(fd, handler_(line))) return;
    }
    // Complete lines are gone from buf by now, so this measures only the unfinished one.
    if (buf.size() > kMaxCommand) {
      WriteFull(fd, "error: command too long\n");
      return;
    }
  }
}

Result<std::string> AdminRequest(const std::string& path, const std::string& command) {
  auto sa = SocketAddress(path);
  if (!sa) return Error{sa.error().message};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{ErrnoText(errno)};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa) != 0) {
    const int err = errno;
    ::close(fd);
    return Error{"cannot reach " + path + ": " + ErrnoText(err)};
  }
  std::string answer;
  if (WriteFull(fd, command + "\n")) {
    char chunk[4096];
    // serveOne keeps the connection open after answering, so waiting for end of file would stall
    // until its idle limit; the closing line ends the read instead.
    while (!LastLineEnds(answer)) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!LastLineEnds(answer)) return Error{"no answer from " + path};
  return answer;
}

}  // namespace brikal::server
