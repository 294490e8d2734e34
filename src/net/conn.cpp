// Conn on the event loop: reading, delivery, closing, deadlines, keep-alive and dialling. The
// outgoing queue is in conn_out.cpp.
#include "net/conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "base/escape.h"
#include "net/metrics.h"
#include "base/posix.h"
#include "net/address.h"
#include "net/conn_ticks.h"
#include "wire/codec.h"

namespace brikal::net {

namespace {

using conn_ticks::Clock;
using conn_ticks::fromTicks;
using conn_ticks::ticks;

// A keep-alive ping's text: the letter a and a clock of at most 20 digits. Anything else
// (a latency probe, or a long text) is not one, so its answer is never kept back.
bool IsKeepAlive(std::string_view message) {
  if (message.size() < 2 || message.size() > 21 || message[0] != 'a') return false;
  for (std::size_t i = 1; i < message.size(); ++i) {
    if (message[i] < '0' || message[i] > '9') return false;
  }
  return true;
}

// Milliseconds left until deadline, rounded up, for poll.
int pollTimeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// Waits until fd is ready for events or the deadline passes; false on time-out or error.
// Only dialling waits so, on the dialler's own thread.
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

// A fault report's longest text: enough to tell what the peer sent, too little to fill a log.
constexpr std::size_t kFaultTextBytes = 200;

// text escaped for the log and cut to kFaultTextBytes on a character's boundary.
std::string FaultText(std::string_view text) {
  std::string out = EscapeControls(text.substr(0, kFaultTextBytes));
  const bool cut = text.size() > kFaultTextBytes || out.size() > kFaultTextBytes;
  if (out.size() > kFaultTextBytes) {
    std::size_t end = kFaultTextBytes;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  if (cut) out += "...";
  return out;
}

}  // namespace

Conn::Conn(Private, int fd, std::shared_ptr<EventLoop> loop, const Timing& timing)
    : fd_(fd), timing_(SharedTiming(timing)), loop_(std::move(loop)), lastActive_(ticks(Clock::now())) {
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on local sockets
}

Result<ConnPtr> Conn::NewServerConn(int fd, EventLoops& loops, const Timing& timing) {
  // Not make_shared: the loop's timers hold weak references for up to a deadline after the
  // close, and with a shared block those would keep the whole connection's memory alive.
  ConnPtr c(new Conn(Private{}, fd, loops.Pick(), timing));
  c->self_ = c;
  c->budget_ = loops.SharedBudget();
  c->budget_->Enter(c);
  std::weak_ptr<Conn> w = c;
  if (!c->loop_->Add(fd, [w](uint32_t events) {
        if (auto s = w.lock()) s->onEvents(events);
      }, c->key_)) {
    const int err = errno;
    c->Close();
    return Error::Failed("start connection", ErrnoText(err));
  }
  c->registered_ = true;
  {
    MutexLock lock(c->mu_);
    c->readEnded_ = false;
  }
  const auto now = Clock::now();
  c->loop_->Post([w, now] {
    auto s = w.lock();
    if (!s) return;
    s->readDeadline_ = ticks(now + s->timing_->readDeadline);
    s->loop_->At(now + s->timing_->readDeadline, [w] {
      if (auto conn = w.lock()) conn->checkReadDeadline();
    });
    s->loop_->At(now + s->timing_->keepAlive, [w] {
      if (auto conn = w.lock()) conn->keepAliveTick();
    });
    s->readMore();
  });
  return c;
}

Conn::~Conn() {
  Close();
  if (budget_) {
    MutexLock lock(mu_);
    setOutBytesL(0);  // lines a flush still held when it was closed
    budget_->Leave(this);
  }
  if (registered_) loop_->Remove(key_, fd_);
  ::close(fd_);
}

void Conn::post(void (Conn::*fn)()) {
  loop_->Post([w = self_, fn] {
    if (auto s = w.lock()) ((*s).*fn)();
  });
}

// ---- Closing -------------------------------------------------------------------------------

void Conn::Close() {
  {
    MutexLock lock(mu_);
    if (terminated_) return;
    terminated_ = true;
    if (!flushing_) dropQueuedL();
    maybeFinishL();
  }
  ::shutdown(fd_, SHUT_RDWR);  // its error does not matter
  post(&Conn::readMore);       // reading sees the flag and ends
}

std::chrono::steady_clock::time_point Conn::LastActive() const {
  return Clock::time_point(Clock::duration(lastActive_.load()));
}

bool Conn::Finished() const {
  MutexLock lock(mu_);
  return finished_;
}

void Conn::addSourceID(wire::GameCommandInterface& command) const { command.SetSource(Player()); }

void Conn::maybeFinishL() {
  if (finished_ || !terminated_ || !out_.empty() || !readEnded_) return;
  finished_ = true;
  if (handler_ && !endPosted_) {
    endPosted_ = true;
    post(&Conn::deliverEnd);
  }
}

// ---- Delivery ------------------------------------------------------------------------------

void Conn::SetHandler(Handler fn, LineReader reader) {
  {
    MutexLock lock(mu_);
    if (handler_ || !fn) return;
    handler_ = std::make_shared<Handler>(std::move(fn));
    reader_ = std::move(reader);
  }
  post(&Conn::startHandler);
}

void Conn::startHandler() {
  if (endDelivered_) return;  // the end came first: the connection finished before reading
  bool end;
  {
    MutexLock lock(mu_);
    loopHandler_ = handler_;
    loopReader_ = reader_;
    end = finished_ && !endPosted_;
    if (end) endPosted_ = true;
  }
  handlerMode_ = true;
  if (end) return deliverEnd();
  resumeReading();
}

void Conn::deliverEnd() {
  // May run before startHandler: the finish can see the handler before its start is posted.
  if (endDelivered_) return;
  endDelivered_ = true;
  handlerMode_ = true;
  std::shared_ptr<Handler> h;
  {
    MutexLock lock(mu_);
    h.swap(handler_);
    reader_ = nullptr;
  }
  loopHandler_.reset();
  loopReader_ = nullptr;
  if (h) (*h)(nullptr);
}

bool Conn::deliver(wire::CommandPtr command) {
  if (endDelivered_ || !loopHandler_) return false;
  (*loopHandler_)(std::move(command));
  return true;
}

// Backpressure on the own peer only: while this connection's queue is past the soft bound,
// nothing more is read from it (its pings, chat and playfields would only add to it); the
// flush that brings it back under the bound resumes reading.
void Conn::holdForOwnQueue() {
  {
    MutexLock lock(mu_);
    if (terminated_ || !overSoftL()) return;
    heldForQueue_ = true;
  }
  paused_ = true;
}

void Conn::resumeReading() {
  if (!paused_ || !handlerMode_) return;  // nothing is read before the handler starts
  {
    MutexLock lock(mu_);
    if (heldForQueue_) return;  // the own queue is still past its soft bound
  }
  paused_ = false;
  readDeadline_ = ticks(Clock::now() + timing_->readDeadline);
  readMore();
}

// ---- Reading -------------------------------------------------------------------------------

void Conn::onEvents(uint32_t events) {
  if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) flushFromLoop();
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) {
    readSome(!(events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)));
  }
}

void Conn::endReading() {
  readDone_ = true;
  std::string().swap(rbuf_);
  Close();
  MutexLock lock(mu_);
  readEnded_ = true;
  maybeFinishL();
}

void Conn::reportFault(std::string_view what, std::string_view line) {
  const auto now = Clock::now();
  if (faultLoggedAt_ != 0 && now - fromTicks(faultLoggedAt_) < timing_->faultLog) {
    ++faultsUnlogged_;
    return;
  }
  std::function<void(const std::string&)> log;
  {
    MutexLock lock(mu_);
    log = faultLog_;
  }
  if (!log) return;
  faultLoggedAt_ = ticks(now);
  std::string text = std::string(what) + " " + FaultText(line);
  if (faultsUnlogged_ > 0) text += " (" + std::to_string(faultsUnlogged_) + " more not logged)";
  faultsUnlogged_ = 0;
  log(text);
}

// Handles one line; false ends reading. extend says whether the read deadline moves on.
bool Conn::handleLine(std::string_view line, bool& extend) {
  extend = false;
  if (terminated_) return false;
  if (loopReader_) {
    if (const wire::Command code = loopReader_(line); code != wire::CommandUnknown) {
      CommandReceived(code);
      lastActive_.store(ticks(Clock::now()));
      extend = true;
      return true;
    }
  }
  wire::Decoded d = wire::Decode(line);
  if (d.status != wire::DecodeStatus::Fail) CommandReceived(d.code);
  switch (d.status) {
    case wire::DecodeStatus::Fail: return false;
    case wire::DecodeStatus::Skip: reportFault("unknown command", line); return true;
    case wire::DecodeStatus::Record: break;
  }
  lastActive_.store(ticks(Clock::now()));
  extend = true;
  if (const auto* ping = wire::As<wire::GameCommandPing>(*d.record)) {
    OutLine pong;
    wire::EncodePong(ping->Message, pong.own);
    // A keep-alive's answer only has to arrive before the peer's read deadline; a probe's
    // (or anything else) is timed by the peer and goes at once.
    if (IsKeepAlive(ping->Message)) {
      hold(std::move(pong));
    } else {
      enqueue(std::move(pong));
    }
    return true;
  }
  addSourceID(*d.record);
  return deliver(std::move(d.record));
}

bool Conn::handleBuffered() {
  for (;;) {
    if (paused_) return true;
    const std::size_t lf = rbuf_.find('\n', rstart_ + rscanned_);
    if (lf == std::string::npos && !(eof_ && rstart_ < rbuf_.size())) {
      rscanned_ = rbuf_.size() - rstart_;
      return rscanned_ <= wire::kMaxLineLength + 1;  // over-long even if a CR comes next
    }
    const std::size_t end = lf == std::string::npos ? rbuf_.size() : lf;
    std::string_view line(rbuf_.data() + rstart_, end - rstart_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > wire::kMaxLineLength) return false;
    bool extend;
    const bool more = handleLine(line, extend);
    if (!more) return false;
    if (extend) readDeadline_ = ticks(Clock::now() + timing_->readDeadline);
    rstart_ = std::min(end + 1, rbuf_.size());
    rscanned_ = 0;
    holdForOwnQueue();
  }
}

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
// Each loop thread receives into one chunk of its own; a connection's buffer holds only
// what it received and has not handled yet (the start of a line), and is let go once it is
// empty: kept, a playfield line's worth for every connection at rest adds up.
thread_local char tChunk[kReadChunk];

}  // namespace

void Conn::readMore() { readSome(false); }

void Conn::readSome(bool edge) {
  if (readDone_) return;
  if (terminated_) return endReading();  // also while paused: nothing more will be read
  if (paused_) return;
  if (!handleBuffered()) return endReading();
  if (edge && !eof_) {
    if (IoBatch* batch = loop_->RoundBatch()) return batch->Recv(fd_, asTarget());
  }
  readRounds(edge, 0);
}

std::shared_ptr<IoBatch::Target> Conn::asTarget() const {
  std::shared_ptr<Conn> self = self_.lock();
  return std::shared_ptr<IoBatch::Target>(self, static_cast<IoBatch::Target*>(self.get()));
}

void Conn::Received(const char* data, ssize_t result) {
  if (readDone_) return;
  if (terminated_) return endReading();
  if (takeRead(data, result, IoBatch::kRecvBytes, true)) readRounds(true, 1);
}

void Conn::readRounds(bool edge, int round) {
  for (; round < 8; ++round) {
    if (paused_) return;
    if (eof_) return endReading();
    ssize_t n;
    do {
      n = ::recv(fd_, tChunk, sizeof tChunk, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (!takeRead(tChunk, n < 0 ? -errno : n, sizeof tChunk, edge)) return;
  }
  post(&Conn::readMore);  // more may be waiting: let the loop's other connections go first
}

bool Conn::takeRead(const char* data, ssize_t n, std::size_t capacity, bool edge) {
  if (rstart_ > 0) {
    rbuf_.erase(0, rstart_);
    rstart_ = 0;
  }
  if (n == 0) {
    eof_ = true;
  } else if (n < 0) {
    if (n == -EINTR) return true;
    if (n == -EAGAIN || n == -EWOULDBLOCK) {
      if (rbuf_.empty()) std::string().swap(rbuf_);
      return false;
    }
    endReading();
    return false;
  } else {
    rbuf_.append(data, static_cast<std::size_t>(n));
    TrafficCounters().bytesRead.Add(n);
  }
  if (terminated_ || !handleBuffered()) {
    endReading();
    return false;
  }
  // Edge-triggered: after a short read the stream was empty, and whatever arrives later
  // is reported anew, so asking again would only hear "try again".
  if (edge && n > 0 && static_cast<std::size_t>(n) < capacity && !paused_) {
    if (rstart_ == rbuf_.size()) {
      std::string().swap(rbuf_);
      rstart_ = 0;
    }
    return false;
  }
  return true;
}

void Conn::checkReadDeadline() {
  if (readDone_) return;
  const auto now = Clock::now();
  auto again = Clock::time_point(Clock::duration(readDeadline_));
  if (paused_) {
    again = now + timing_->readDeadline;  // a stalled consumer is not a silent peer
  } else if (now >= again) {
    return endReading();
  }
  loop_->At(again, [w = self_] {
    if (auto s = w.lock()) s->checkReadDeadline();
  });
}

void Conn::keepAliveTick() {
  if (terminated_) return;
  auto ping = std::make_shared<wire::GameCommandPing>();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ping->Message = 'a';
  ping->Message += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  hold(encodeLine(std::move(ping)));
  loop_->At(Clock::now() + timing_->keepAlive, [w = self_] {
    if (auto s = w.lock()) s->keepAliveTick();
  });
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
  if (fd < 0) return Error{what + "connect: " + ErrnoText(err)};
  return fd;
}

Result<int> dialTCP(const std::string& address, Clock::time_point deadline) {
  const std::string what = "dial tcp " + address + ": ";
  const auto [host, port] = SplitHostPort(address);
  if (!ParsePort(port)) return Error{what + "invalid port \"" + EscapeControls(port) + "\""};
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
  if (fd < 0) return Error{what + "connect: " + ErrnoText(err)};
  return fd;
}

}  // namespace

Result<ConnPtr> Connect(const std::string& address, EventLoops& loops, const Timing& timing) {
  const NetworkAddress na = NetworkAndAddress(address);
  std::string last = "no attempt made";
  for (int attempt = 0; attempt < std::max(1, timing.dialAttempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(timing.dialRetry);
    const Clock::time_point deadline = Clock::now() + timing.dialTimeout;
    Result<int> fd = na.network == "unix" ? dialUnix(na.address, deadline) : dialTCP(na.address, deadline);
    if (fd) return Conn::NewServerConn(fd.value(), loops, timing);
    last = fd.error().message;
  }
  return Error::Failed("connect to " + na.address, last);
}

}  // namespace brikal::net
