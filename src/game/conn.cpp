// Conn: a thread per task (read, write, keep-alive) over a non-blocking socket. Deadlines
// are poll time-outs; Close shuts the socket down, which wakes a task blocked in poll.
#include "game/conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/escape.h"
#include "base/metrics.h"
#include "game/address.h"
#include "game/codec.h"

namespace brikal::game {

namespace {

using Clock = std::chrono::steady_clock;

int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

// Milliseconds left until deadline, rounded up, for poll.
int pollTimeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// Waits until fd is ready for events or the deadline passes; false on time-out or error.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, pollTimeout(deadline));
    if (n > 0) return true;
    if (n == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return false;
  }
}

// Writes all of s before the deadline. MSG_NOSIGNAL: a vanished peer is an error, no signal.
bool sendAll(int fd, std::string_view s, Clock::time_point deadline) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      s.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitReady(fd, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// One line to standard error in a single write, so lines of several connections do not mix.
void diagnostic(std::string_view line) {
  std::string text = "unknown serverconn command " + EscapeControls(line) + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string errnoText(int err) { return std::strerror(err); }

}  // namespace

Conn::Conn(Private, int fd, const Timing& timing) : fd_(fd), timing_(timing), lastActive_(ticks(Clock::now())) {
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on local sockets
}

Result<ConnPtr> Conn::NewServerConn(int fd, const Timing& timing) {
  auto c = std::make_shared<Conn>(Private{}, fd, timing);
  const auto fail = [&](const Error& e) -> Result<ConnPtr> {
    c->Close();
    return Error::Failed("start connection", e.message);
  };
  auto w = Task::Start([raw = c.get()](const StopToken&) { raw->handleWrite(); });
  if (!w) return fail(w.error());
  c->write_ = std::move(w.value());
  {
    std::lock_guard lock(c->mu_);
    c->readEnded_ = false;
  }
  auto r = Task::Start([raw = c.get()](const StopToken&) { raw->handleRead(); });
  if (!r) {
    c->readEnded();
    return fail(r.error());
  }
  c->read_ = std::move(r.value());
  auto k = Task::Start([raw = c.get()](const StopToken& stop) { raw->handleSendKeepAlive(stop); });
  if (!k) return fail(k.error());
  c->keepAlive_ = std::move(k.value());
  return c;
}

Conn::~Conn() {
  Close();
  // Nobody else holds the connection now: end the queues even if a user's Add was never
  // matched by Done, so the write task can finish.
  in_.Close();
  out_.Close();
  keepAlive_.Join();
  read_.Join();
  write_.Join();
  ::close(fd_);
}

void Conn::enqueue(CommandPtr command) {
  {
    std::lock_guard lock(mu_);
    if (terminated_) return;
    ++pending_;
  }
  // Counted before Close could set the flag, so the outgoing queue is still open.
  out_.Send(std::move(command));
}

void Conn::Write(CommandPtr command) {
  if (command) enqueue(std::move(command));
}

void Conn::Close() {
  {
    std::lock_guard lock(mu_);
    if (terminated_) return;
    terminated_ = true;
    // A read task waiting for room in In gives up its record and ends.
    if (pushingIn_) in_.Close();
    closed_.notify_all();
    maybeFinishL();
  }
  ::shutdown(fd_, SHUT_RDWR);  // wakes the read and write tasks; its error does not matter
}

void Conn::Add(int64_t n) {
  std::lock_guard lock(mu_);
  pending_ += n;
  if (pending_ <= 0) {
    idle_.notify_all();
    maybeFinishL();
  }
}

void Conn::Done() { Add(-1); }

void Conn::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return pending_ <= 0; });
}

std::chrono::steady_clock::time_point Conn::LastActive() const {
  return Clock::time_point(Clock::duration(lastActive_.load()));
}

bool Conn::Finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

void Conn::addSourceID(GameCommandInterface& command) const { command.SetSource(Player()); }

void Conn::maybeFinishL() {
  if (finished_ || !terminated_ || pending_ > 0 || !readEnded_) return;
  finished_ = true;
  in_.Close();
  out_.Close();
}

void Conn::readEnded() {
  Close();
  std::lock_guard lock(mu_);
  readEnded_ = true;
  maybeFinishL();
}

bool Conn::pushIn(CommandPtr command) {
  {
    std::lock_guard lock(mu_);
    if (terminated_) return false;
    pushingIn_ = true;
  }
  const bool sent = in_.Send(std::move(command));
  std::lock_guard lock(mu_);
  pushingIn_ = false;
  return sent && !terminated_;
}

// Handles one line; false ends reading. extend says whether the read deadline moves on.
bool Conn::handleLine(std::string_view line, bool& extend) {
  extend = false;
  if (terminated_) return false;
  Decoded d = Decode(line);
  if (d.status != DecodeStatus::Fail) metrics::CommandReceived(d.code);
  switch (d.status) {
    case DecodeStatus::Fail: return false;
    case DecodeStatus::Skip: diagnostic(line); return true;
    case DecodeStatus::Record: break;
  }
  lastActive_.store(ticks(Clock::now()));
  extend = true;
  if (const auto* ping = As<GameCommandPing>(*d.record)) {
    auto pong = std::make_shared<GameCommandPong>();
    pong->Message = ping->Message;
    enqueue(std::move(pong));
    return true;
  }
  addSourceID(*d.record);
  return pushIn(std::move(d.record));
}

void Conn::handleRead() {
  std::string buf;
  std::size_t start = 0;  // first byte of the current line
  std::size_t scanned = 0;  // bytes after start already searched for a line feed
  Clock::time_point deadline = Clock::now() + timing_.readDeadline;
  bool eof = false;
  for (;;) {
    const std::size_t lf = buf.find('\n', start + scanned);
    if (lf != std::string::npos || (eof && start < buf.size())) {
      const std::size_t end = lf == std::string::npos ? buf.size() : lf;
      std::string_view line(buf.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxLineLength) break;
      bool extend;
      if (!handleLine(line, extend)) break;
      if (extend) deadline = Clock::now() + timing_.readDeadline;
      start = end + 1;
      scanned = 0;
      continue;
    }
    if (eof) break;
    scanned = buf.size() - start;
    if (scanned > kMaxLineLength + 1) break;  // over-long even if a CR comes next
    if (start > 0) {
      buf.erase(0, start);
      start = 0;
    }
    if (!waitReady(fd_, POLLIN, deadline)) break;
    const std::size_t have = buf.size();
    buf.resize(have + 16 * 1024);
    const ssize_t n = ::recv(fd_, buf.data() + have, buf.size() - have, MSG_DONTWAIT);
    buf.resize(have + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) {
      eof = true;
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;
    }
    if (terminated_) break;
  }
  readEnded();
}

void Conn::handleWrite() {
  std::string line;
  while (auto command = out_.Recv()) {
    if (!terminated_) {
      line.clear();
      Encode(**command, line);
      if (sendAll(fd_, line, Clock::now() + timing_.writeDeadline)) {
        metrics::LineWritten(static_cast<int64_t>(line.size()));
      } else {
        Close();
      }
    }
    Done();
  }
}

void Conn::handleSendKeepAlive(const StopToken&) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_.wait_for(lock, timing_.keepAlive, [&] { return terminated_.load(); })) return;
    lock.unlock();
    auto ping = std::make_shared<GameCommandPing>();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    ping->Message = 'a';
    ping->Message += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    enqueue(std::move(ping));
    lock.lock();
  }
}

// ---- Dialling ------------------------------------------------------------------------------

namespace {

// Connects a fresh non-blocking socket to addr before the deadline; the socket or an errno.
int connectOne(int family, const sockaddr* addr, socklen_t len, Clock::time_point deadline, int& err) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  int rc;
  do {
    rc = ::connect(fd, addr, len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 && errno == EINPROGRESS) {
    if (!waitReady(fd, POLLOUT, deadline)) {
      ::close(fd);
      err = ETIMEDOUT;
      return -1;
    }
    socklen_t sz = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sz) < 0) err = errno;
    rc = err == 0 ? 0 : -1;
  } else if (rc < 0) {
    err = errno;
  }
  if (rc < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Result<int> dialUnix(const std::string& path, Clock::time_point deadline) {
  const std::string what = "dial unix " + path + ": ";
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return Error{what + "socket path too long"};
  std::memcpy(sa.sun_path, path.data(), path.size());
  int err = 0;
  const int fd = connectOne(AF_UNIX, reinterpret_cast<const sockaddr*>(&sa), sizeof sa, deadline, err);
  if (fd < 0) return Error{what + "connect: " + errnoText(err)};
  return fd;
}

Result<int> dialTCP(const std::string& address, Clock::time_point deadline) {
  const std::string what = "dial tcp " + address + ": ";
  const std::size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // An empty host means this machine.
  const int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) return Error{what + "lookup " + host + ": " + ::gai_strerror(gai)};
  int err = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = connectOne(ai->ai_family, ai->ai_addr, ai->ai_addrlen, deadline, err);
  }
  ::freeaddrinfo(list);
  if (fd < 0) return Error{what + "connect: " + errnoText(err)};
  return fd;
}

}  // namespace

Result<ConnPtr> Connect(const std::string& address, const Timing& timing) {
  const NetworkAddress na = NetworkAndAddress(address);
  std::string last = "no attempt made";
  for (int attempt = 0; attempt < std::max(1, timing.dialAttempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(timing.dialRetry);
    const Clock::time_point deadline = Clock::now() + timing.dialTimeout;
    Result<int> fd = na.network == "unix" ? dialUnix(na.address, deadline) : dialTCP(na.address, deadline);
    if (fd) return Conn::NewServerConn(fd.value(), timing);
    last = fd.error().message;
  }
  return Error::Failed("connect to " + na.address, last);
}

}  // namespace brikal::game
