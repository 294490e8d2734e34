// Conn on the event loop. Writers send at once while the stream takes the lines; what is
// left waits for the stream to become writable, which the loop reports. The one sending
// holds the flushing role, so lines leave in order; a writer that finds 10 queued takes the
// role and waits on the stream itself, so it never depends on the loop, whose thread may be
// waiting for a lock that writer holds. Reading, deadlines and keep-alive run on the loop.
#include "game/conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "base/escape.h"
#include "base/metrics.h"
#include "game/address.h"
#include "game/codec.h"

namespace brikal::game {

namespace {

using Clock = std::chrono::steady_clock;

// Far past this many queued commands a write from a loop thread gives the stream up.
constexpr std::size_t kConnQueueHard = 8 * kConnQueue;

// The connection a write on this loop thread found full, for the reader to stall on.
thread_local std::weak_ptr<Conn> tCongested;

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

Conn::Conn(Private, int fd, const Timing& timing)
    : fd_(fd), timing_(timing), loop_(&EventLoop::Pick()), lastActive_(ticks(Clock::now())) {
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on local sockets
}

Result<ConnPtr> Conn::NewServerConn(int fd, const Timing& timing) {
  // Not make_shared: the loop's timers hold weak references for up to a deadline after the
  // close, and with a shared block those would keep the whole connection's memory alive.
  ConnPtr c(new Conn(Private{}, fd, timing));
  c->self_ = c;
  std::weak_ptr<Conn> w = c;
  if (!c->loop_->Add(fd, [w](uint32_t events) {
        if (auto s = w.lock()) s->onEvents(events);
      }, c->key_)) {
    const int err = errno;
    c->Close();
    return Error::Failed("start connection", errnoText(err));
  }
  c->registered_ = true;
  {
    std::lock_guard lock(c->mu_);
    c->readEnded_ = false;
  }
  const auto now = Clock::now();
  c->loop_->Post([w, now] {
    auto s = w.lock();
    if (!s) return;
    s->readDeadline_ = ticks(now + s->timing_.readDeadline);
    s->loop_->At(now + s->timing_.readDeadline, [w] {
      if (auto conn = w.lock()) conn->checkReadDeadline();
    });
    s->loop_->At(now + s->timing_.keepAlive, [w] {
      if (auto conn = w.lock()) conn->keepAliveTick();
    });
    s->readMore();
  });
  return c;
}

Conn::~Conn() {
  Close();
  in_.Close();
  pusher_.Join();
  if (registered_) loop_->Remove(key_, fd_);
  ::close(fd_);
}

void Conn::post(void (Conn::*fn)()) {
  loop_->Post([w = self_, fn] {
    if (auto s = w.lock()) ((*s).*fn)();
  });
}

// ---- Writing -------------------------------------------------------------------------------

void Conn::Write(CommandPtr command) {
  if (command) enqueue(std::move(command));
}

void Conn::enqueue(CommandPtr command) {
  std::unique_lock lock(mu_);
  if (terminated_) return;
  ++pending_;
  while (out_.size() >= kConnQueue && !terminated_) {
    if (EventLoop::OnLoopThread()) {
      // A loop thread must not wait. The line is queued past the bound and the connection
      // whose command is being handled stops reading until this queue has room again, as
      // a waiting writer would have stalled it; far past the bound the stream is given up.
      if (out_.size() < kConnQueueHard) {
        tCongested = self_;
        break;
      }
      lock.unlock();
      Close();
      lock.lock();
    } else if (!flushing_) {
      flushing_ = true;
      outEvent_ = false;
      lock.unlock();
      flush(FlushMode::Blocking);
      lock.lock();
    } else {
      room_.wait(lock);
    }
  }
  if (terminated_) {
    // Counted before the close: taken care of at once, as the writer would drop it.
    if (--pending_ <= 0) {
      idle_.notify_all();
      maybeFinishL();
    }
    return;
  }
  out_.push_back(std::move(command));
  if (flushing_) return;
  flushing_ = true;
  outEvent_ = false;
  lock.unlock();
  flush(EventLoop::OnLoopThread() ? FlushMode::Loop : FlushMode::Inline);
}

void Conn::wakeStalledL() {
  for (auto& w : stalled_) {
    if (auto c = w.lock()) c->post(&Conn::resumeReading);
  }
  stalled_.clear();
}

void Conn::dropQueuedL() {
  pending_ -= static_cast<int64_t>(out_.size());
  out_.clear();
  wakeStalledL();
  lineReady_ = false;
  lineCommand_.reset();
  line_.clear();
  room_.notify_all();
  if (pending_ <= 0) {
    idle_.notify_all();
    maybeFinishL();
  }
}

void Conn::flush(FlushMode mode) {
  bool toLoop = false;
  bool waitWritable = false;
  int64_t since = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    if (terminated_) {
      dropQueuedL();
      break;
    }
    if (out_.empty()) break;
    if (mode == FlushMode::Blocking && out_.size() < kConnQueue) break;  // room for the waiter
    if (!lineReady_) {
      CommandPtr command = out_.front();
      // A playfield is encoded under its lock as it is written; a writer may hold locks that
      // order before it, so such lines are left to the loop unless the writer waits anyway.
      if (mode == FlushMode::Inline && command->Command() == CommandUpdateMatrix) {
        toLoop = true;
        break;
      }
      lock.unlock();
      line_.clear();
      Encode(*command, line_);
      lineView_ = line_;
      lineCommand_ = std::move(command);
      lineSent_ = 0;
      lock.lock();
      lineReady_ = true;
      headSince_ = ticks(Clock::now());
      continue;  // closed meanwhile: dropped after all
    }
    lock.unlock();
    const std::string_view rest = lineView_.substr(lineSent_);
    const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    const int err = errno;
    if (n > 0) {
      lineSent_ += static_cast<std::size_t>(n);
      const bool whole = lineSent_ == lineView_.size();
      if (whole) metrics::LineWritten(static_cast<int64_t>(lineView_.size()));
      lock.lock();
      if (whole) {
        lineReady_ = false;
        lineCommand_.reset();
        out_.pop_front();
        room_.notify_all();
        if (out_.size() < kConnQueue) wakeStalledL();
        if (--pending_ <= 0) {
          idle_.notify_all();
          maybeFinishL();
        }
      }
      continue;
    }
    if (n < 0 && err == EINTR) {
      lock.lock();
      continue;
    }
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      if (mode == FlushMode::Blocking) {
        Clock::time_point deadline;
        {
          std::lock_guard l(mu_);
          deadline = Clock::time_point(Clock::duration(headSince_)) + timing_.writeDeadline;
        }
        if (!waitReady(fd_, POLLOUT, deadline)) Close();
        lock.lock();
        continue;
      }
      lock.lock();
      if (outEvent_) {
        outEvent_ = false;
        continue;
      }
      // Under the lock, so that watching starts and stops in the order of the decisions.
      if (!outWatched_) {
        outWatched_ = true;
        loop_->WatchOutput(key_, fd_, true);
      }
      waitWritable = true;
      since = headSince_;
      break;
    }
    Close();  // the stream failed: this line and every later one are dropped
    lock.lock();
  }
  flushing_ = false;
  if (!waitWritable && !toLoop && !out_.empty() && !terminated_) toLoop = true;
  if (outWatched_ && !waitWritable && out_.empty()) {
    outWatched_ = false;
    loop_->WatchOutput(key_, fd_, false);
  }
  room_.notify_all();
  lock.unlock();
  if (toLoop) post(&Conn::flushFromLoop);
  if (waitWritable) {
    loop_->At(Clock::time_point(Clock::duration(since)) + timing_.writeDeadline, [w = self_, since] {
      if (auto s = w.lock()) s->checkWriteDeadline(since);
    });
  }
}

void Conn::flushFromLoop() {
  {
    std::lock_guard lock(mu_);
    if (flushing_) {
      outEvent_ = true;
      return;
    }
    if (out_.empty()) return;
    flushing_ = true;
    outEvent_ = false;
  }
  flush(FlushMode::Loop);
}

void Conn::checkWriteDeadline(int64_t since) {
  {
    std::lock_guard lock(mu_);
    if (flushing_ || !lineReady_ || headSince_ != since || terminated_) return;
  }
  Close();
}

// ---- Closing and the pending counter -------------------------------------------------------

void Conn::Close() {
  {
    std::lock_guard lock(mu_);
    if (terminated_) return;
    terminated_ = true;
    // A record waiting for room in In is given up and reading ends.
    if (pushingIn_) in_.Close();
    room_.notify_all();
    wakeStalledL();
    if (!flushing_) dropQueuedL();
    maybeFinishL();
  }
  ::shutdown(fd_, SHUT_RDWR);  // its error does not matter
  post(&Conn::readMore);       // reading sees the flag and ends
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
  if (handler_ && !endPosted_) {
    endPosted_ = true;
    post(&Conn::deliverEnd);
  }
}

// ---- Delivery ------------------------------------------------------------------------------

void Conn::SetHandler(Handler fn) {
  {
    std::lock_guard lock(mu_);
    if (handler_ || !fn) return;
    handler_ = std::make_shared<Handler>(std::move(fn));
  }
  post(&Conn::startHandler);
}

void Conn::startHandler() {
  if (endDelivered_) return;  // the end came first and delivered everything
  handlerMode_ = true;
  drainIn();
  bool end;
  {
    std::lock_guard lock(mu_);
    end = finished_ && !endPosted_;
    if (end) endPosted_ = true;
  }
  if (end) deliverEnd();
}

void Conn::drainIn() {
  if (!handler_) return;  // its end has been delivered
  while (auto c = in_.TryRecv()) {
    if (*c) (*handler_)(std::move(*c));
  }
}

void Conn::deliverEnd() {
  // May run before startHandler: the finish can see the handler before its start is posted.
  if (endDelivered_) return;
  endDelivered_ = true;
  handlerMode_ = true;
  drainIn();
  std::shared_ptr<Handler> h;
  {
    std::lock_guard lock(mu_);
    h.swap(handler_);
  }
  (*h)(nullptr);
}

bool Conn::deliver(CommandPtr command) {
  if (endDelivered_) return false;
  if (handlerMode_) {
    drainIn();
    (*handler_)(std::move(command));
    return true;
  }
  {
    std::lock_guard lock(mu_);
    if (terminated_) return false;
  }
  if (in_.TrySend(command)) return true;
  return parkOnIn(std::move(command));
}

// In is full: a short-lived task waits for room with the record, and reading pauses.
bool Conn::parkOnIn(CommandPtr command) {
  pusher_.Join();  // the last one has posted its resume already
  {
    std::lock_guard lock(mu_);
    if (terminated_) return false;
    pushingIn_ = true;
  }
  paused_ = true;
  auto t = Task::Start([this, command = std::move(command)](const StopToken&) mutable {
    const bool sent = in_.Send(std::move(command));
    {
      std::lock_guard lock(mu_);
      pushingIn_ = false;
      // Refused only once closed: reading is over (resume only notes it), so the connection
      // may finish now rather than after a trip through the loop.
      if (!sent) {
        readEnded_ = true;
        maybeFinishL();
      }
    }
    post(&Conn::resumeReading);
  });
  if (!t) {
    paused_ = false;
    std::lock_guard lock(mu_);
    pushingIn_ = false;
    return false;
  }
  pusher_ = std::move(t.value());
  return true;
}

// Reading pauses until target's queue has room again (or target closes).
void Conn::stallOn(Conn& target) {
  {
    std::lock_guard lock(target.mu_);
    if (target.terminated_ || target.out_.size() < kConnQueue) return;
    target.stalled_.push_back(self_);
  }
  paused_ = true;
}

void Conn::resumeReading() {
  if (!paused_) return;
  paused_ = false;
  if (handlerMode_) drainIn();
  readDeadline_ = ticks(Clock::now() + timing_.readDeadline);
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
  std::lock_guard lock(mu_);
  readEnded_ = true;
  maybeFinishL();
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
  return deliver(std::move(d.record));
}

bool Conn::handleBuffered() {
  for (;;) {
    if (paused_) return true;
    const std::size_t lf = rbuf_.find('\n', rstart_ + rscanned_);
    if (lf == std::string::npos && !(eof_ && rstart_ < rbuf_.size())) {
      rscanned_ = rbuf_.size() - rstart_;
      return rscanned_ <= kMaxLineLength + 1;  // over-long even if a CR comes next
    }
    const std::size_t end = lf == std::string::npos ? rbuf_.size() : lf;
    std::string_view line(rbuf_.data() + rstart_, end - rstart_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineLength) return false;
    bool extend;
    const bool more = handleLine(line, extend);
    if (auto congested = std::exchange(tCongested, {}).lock(); congested && more) stallOn(*congested);
    if (!more) return false;
    if (extend) readDeadline_ = ticks(Clock::now() + timing_.readDeadline);
    rstart_ = std::min(end + 1, rbuf_.size());
    rscanned_ = 0;
  }
}

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
// A buffer grown past this by a long line is let go once it is empty again.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;
// Each loop thread receives into one chunk of its own; a connection's buffer holds only
// what it received, not a whole zeroed chunk.
thread_local char tChunk[kReadChunk];

}  // namespace

void Conn::readMore() { readSome(false); }

void Conn::readSome(bool edge) {
  if (readDone_ || paused_) return;
  if (terminated_ || !handleBuffered()) return endReading();
  for (int round = 0; round < 8; ++round) {
    if (paused_) return;
    if (eof_) return endReading();
    if (rstart_ > 0) {
      rbuf_.erase(0, rstart_);
      rstart_ = 0;
    }
    const ssize_t n = ::recv(fd_, tChunk, sizeof tChunk, MSG_DONTWAIT);
    const int err = errno;
    if (n == 0) {
      eof_ = true;
    } else if (n < 0) {
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (rbuf_.empty() && rbuf_.capacity() > kKeptReadBuffer) std::string().swap(rbuf_);
        return;
      }
      return endReading();
    } else {
      rbuf_.append(tChunk, static_cast<std::size_t>(n));
    }
    if (terminated_ || !handleBuffered()) return endReading();
    // Edge-triggered: after a short read the stream was empty, and whatever arrives later
    // is reported anew, so asking again would only hear "try again".
    if (edge && n > 0 && static_cast<std::size_t>(n) < sizeof tChunk && !paused_) {
      if (rstart_ == rbuf_.size()) {
        rbuf_.clear();
        rstart_ = 0;
        if (rbuf_.capacity() > kKeptReadBuffer) std::string().swap(rbuf_);
      }
      return;
    }
  }
  post(&Conn::readMore);  // more may be waiting: let the loop's other connections go first
}

void Conn::checkReadDeadline() {
  if (readDone_) return;
  const auto now = Clock::now();
  auto again = Clock::time_point(Clock::duration(readDeadline_));
  if (paused_) {
    again = now + timing_.readDeadline;  // a stalled consumer is not a silent peer
  } else if (now >= again) {
    return endReading();
  }
  loop_->At(again, [w = self_] {
    if (auto s = w.lock()) s->checkReadDeadline();
  });
}

void Conn::keepAliveTick() {
  if (terminated_) return;
  auto ping = std::make_shared<GameCommandPing>();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ping->Message = 'a';
  ping->Message += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  enqueue(std::move(ping));
  tCongested.reset();  // nothing is being read here that could wait
  loop_->At(Clock::now() + timing_.keepAlive, [w = self_] {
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
