// Conn's outgoing queue. A writer encodes its line, queues it and, unless someone is sending
// already, sends at once what the stream takes (never waiting: the socket is non-blocking);
// what is left waits for the stream to become writable, which the loop reports. The one
// sending holds the flushing role, so lines leave in order. A writer on the loop's own thread,
// or any writer while the loop is busy, hands the role to the loop instead, which sends the
// lines with the round's other sends in one batch. The write deadline and the hard bound
// close a peer that does not read.
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "net/metrics.h"
#include "net/conn.h"
#include "net/conn_ticks.h"
#include "net/event_loop.h"
#include "wire/codec.h"

namespace brikal::net {

namespace {

using conn_ticks::Clock;
using conn_ticks::fromTicks;
using conn_ticks::ticks;

// The most queued lines one send takes.
constexpr int kGather = 64;
// The most keep-alive lines kept back at once.
constexpr std::size_t kHeldLines = 4;

}  // namespace

// ---- Writing -------------------------------------------------------------------------------

void Conn::Write(wire::CommandPtr command) {
  if (!command || terminated_) return;
  enqueue(encodeLine(std::move(command)));
}

Conn::OutLine Conn::encodeLine(wire::CommandPtr command) {
  OutLine line;
  if (const auto* pre = dynamic_cast<const wire::GameCommandEncoded*>(command.get())) {
    line.shared = &pre->Line;  // one encoding for every recipient, kept alive by the entry
  } else {
    wire::Encode(*command, line.own);
  }
  line.command = std::move(command);
  return line;
}

void Conn::SetOverflowLog(std::function<void(const std::string&)> log) {
  MutexLock lock(mu_);
  overflowLog_ = std::move(log);
}

void Conn::SetFaultLog(std::function<void(const std::string&)> log) {
  MutexLock lock(mu_);
  faultLog_ = std::move(log);
}

std::size_t Conn::QueuedBytes() const {
  MutexLock lock(mu_);
  return outBytes_;
}

std::size_t Conn::PeakQueuedBytes() const {
  MutexLock lock(mu_);
  return peakBytes_;
}

void Conn::setOutBytesL(std::size_t bytes) {
  if (budget_) {
    if (bytes > outBytes_) budget_->Grew(bytes - outBytes_, *loop_);
    if (bytes < outBytes_) budget_->Shrank(outBytes_ - bytes, *loop_);
  }
  outBytes_ = bytes;
}

bool Conn::overSoftL() const { return out_.size() > kOutSoftLines || outBytes_ > kOutSoftBytes; }

void Conn::enqueue(OutLine line) {
  MutexLock lock(mu_);
  if (terminated_) return;
  // Kept-back keep-alive lines go first, in the same send as this one.
  bool fits = true;
  while (fits && !held_.empty()) {
    fits = appendL(std::move(held_.front()));
    held_.pop_front();
  }
  if (!fits || !appendL(std::move(line))) {
    const std::string reason = budget_ && budget_->Full()
                                   ? "all outgoing queues together passed twice their budget"
                                   : "outgoing queue passed " + std::to_string(kOutHardBytes) + " bytes or " +
                                         std::to_string(kOutHardLines) + " lines";
    lock.Unlock();
    closeOverflow(reason);
    return;
  }
  if (flushing_) return;  // the holder sends it
  flushing_ = true;
  outEvent_ = false;
  lock.Unlock();
  if (loop_->IsCurrent() || loop_->Busy()) return flushInRound();
  flush();
}

void Conn::flushInRound() {
  loop_->Flush(asTarget());
}

bool Conn::appendL(OutLine line) {
  const std::size_t size = line.text().size();
  if (out_.size() + 1 > kOutHardLines || outBytes_ + size > kOutHardBytes) return false;
  // The budget's own hard bound, for what arrives before its pass has run.
  if (budget_ && budget_->Full()) return false;
  if (out_.empty()) progressAt_ = ticks(Clock::now());
  out_.push_back(std::move(line));
  setOutBytesL(outBytes_ + size);
  peakBytes_ = std::max(peakBytes_, outBytes_);
  return true;
}

namespace {

// The connections with lines kept back that one loop thread serves, released together by one
// timer of the loop: a timer each would wake the loop about as often as the sends it saves.
struct HeldRound {
  std::vector<std::weak_ptr<Conn>> conns;
  bool armed = false;
  Clock::time_point due;
};
thread_local HeldRound tHeld;

}  // namespace

void Conn::hold(OutLine line) {
  if (!loop_->IsCurrent()) return enqueue(std::move(line));  // the round is the loop thread's
  {
    MutexLock lock(mu_);
    if (terminated_) return;
    if (held_.size() < kHeldLines) {
      held_.push_back(std::move(line));
      if (!heldListed_) {
        heldListed_ = true;
        tHeld.conns.push_back(self_);
        const auto due = Clock::now() + std::min<Duration>(timing_->keepAliveHold, timing_->keepAlive / 2);
        if (!tHeld.armed || due < tHeld.due) {
          tHeld.armed = true;
          tHeld.due = due;
          loop_->At(due, [] {
            tHeld.armed = false;
            std::vector<std::weak_ptr<Conn>> conns;
            conns.swap(tHeld.conns);
            for (const auto& w : conns) {
              if (auto s = w.lock()) s->releaseHeld();
            }
          });
        }
      }
      return;
    }
  }
  // A peer that pings faster than keep-alive needs is answered as it asks.
  enqueue(std::move(line));
}

void Conn::releaseHeld() {
  OutLine last;
  {
    MutexLock lock(mu_);
    heldListed_ = false;
    if (held_.empty()) return;
    last = std::move(held_.back());
    held_.pop_back();
  }
  enqueue(std::move(last));  // the earlier ones go first, along with it
}

void Conn::dropQueuedL() {
  held_.clear();
  out_.clear();
  setOutBytesL(0);
  headSent_ = 0;
  maybeFinishL();
}

void Conn::takeSentL(std::size_t sent) {
  setOutBytesL(outBytes_ - sent);
  progressAt_ = ticks(Clock::now());
  while (sent > 0) {
    const std::size_t size = out_.front().text().size();
    const std::size_t rest = size - headSent_;
    if (sent < rest) {
      headSent_ += sent;
      break;
    }
    sent -= rest;
    LineWritten(static_cast<int64_t>(size));
    out_.pop_front();
    headSent_ = 0;
    if (out_.empty()) maybeFinishL();
  }
}

void Conn::watchOutputL() {
  // Under the lock, so that watching starts and stops in the order of the decisions.
  if (outWatched_) return;
  outWatched_ = true;
  loop_->WatchOutput(key_, fd_, true);
}

namespace {

// Gathers the queued lines (up to kGather, the first from its unsent part) into iov.
template <typename Lines>
int GatherLines(const Lines& out, std::size_t headSent, iovec* iov, std::size_t& bytes) {
  int count = 0;
  bytes = 0;
  for (auto it = out.begin(); it != out.end() && count < kGather; ++it, ++count) {
    std::string_view text = it->text();
    if (count == 0) text.remove_prefix(headSent);
    iov[count] = {const_cast<char*>(text.data()), text.size()};
    bytes += text.size();
  }
  return count;
}

}  // namespace

void Conn::flush() {
  bool waitWritable = false;
  MutexLock lock(mu_);
  for (;;) {
    if (terminated_) {
      dropQueuedL();
      break;
    }
    if (out_.empty()) break;
    // Every queued line (up to kGather) goes in one call: the peer is woken once for them.
    // Only the role's holder takes lines off, and lines are only appended meanwhile, so
    // the gathered lines stay put while unlocked.
    iovec iov[kGather];
    std::size_t bytes;
    const int count = GatherLines(out_, headSent_, iov, bytes);
    lock.Unlock();
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int err = errno;
    lock.Lock();
    if (n > 0) {
      takeSentL(static_cast<std::size_t>(n));
      continue;  // after a short write the next call hears "try again" and watches for room
    }
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      if (outEvent_) {
        outEvent_ = false;
        continue;
      }
      watchOutputL();
      waitWritable = true;
      break;
    }
    lock.Unlock();
    Close();  // the stream failed: this line and every later one are dropped
    lock.Lock();
  }
  const FlushEnd end = endFlushL(waitWritable);
  lock.Unlock();
  afterFlush(end);
}

Conn::FlushEnd Conn::endFlushL(bool waitWritable) {
  flushing_ = false;
  if (outWatched_ && !waitWritable) {
    outWatched_ = false;
    loop_->WatchOutput(key_, fd_, false);
  }
  if (waitWritable) armWriteDeadlineL();
  FlushEnd end;
  end.resume = heldForQueue_ && !overSoftL();
  if (end.resume) heldForQueue_ = false;
  end.close = closeWhenEmpty_ && out_.empty() && !terminated_;
  return end;
}

void Conn::afterFlush(FlushEnd end) {
  if (end.resume) post(&Conn::resumeReading);
  if (end.close) Close();
}

void Conn::PrepareSend(IoBatch& batch) {
  MutexLock lock(mu_);
  if (terminated_) dropQueuedL();
  if (out_.empty()) {
    const FlushEnd end = endFlushL(false);
    lock.Unlock();
    return afterFlush(end);
  }
  // As in flush: the gathered lines stay put until the batch has run.
  iovec iov[kGather];
  const int count = GatherLines(out_, headSent_, iov, sending_);
  lock.Unlock();
  batch.Send(fd_, iov, count, asTarget());
}

void Conn::Sent(ssize_t result) {
  bool again = false, waitWritable = false, failed = false;
  MutexLock lock(mu_);
  if (terminated_) {
    dropQueuedL();
  } else if (result > 0) {
    takeSentL(static_cast<std::size_t>(result));
    // A short write filled the stream: it says when it takes more. Lines queued meanwhile
    // (or past kGather) go in the next round's batch.
    if (!out_.empty() && static_cast<std::size_t>(result) < sending_) {
      watchOutputL();
      waitWritable = true;
    } else {
      again = !out_.empty();
    }
  } else if (result == -EINTR || result == 0) {
    again = true;
  } else if (result == -EAGAIN || result == -EWOULDBLOCK) {
    if (outEvent_) {
      outEvent_ = false;
      again = true;
    } else {
      watchOutputL();
      waitWritable = true;
    }
  } else {
    failed = true;
  }
  sending_ = 0;
  if (failed) {
    lock.Unlock();
    Close();  // the stream failed: this line and every later one are dropped
    lock.Lock();
    dropQueuedL();
  }
  if (again) {
    lock.Unlock();
    return flushInRound();
  }
  const FlushEnd end = endFlushL(waitWritable);
  lock.Unlock();
  afterFlush(end);
}

void Conn::armWriteDeadlineL() {
  if (deadlineArmed_) return;
  deadlineArmed_ = true;
  loop_->At(fromTicks(progressAt_) + timing_->writeDeadline, [w = self_] {
    if (auto s = w.lock()) s->checkWriteDeadline();
  });
}

void Conn::CloseWhenWritten() {
  {
    MutexLock lock(mu_);
    closeWhenEmpty_ = true;
    if (flushing_ || !out_.empty()) return;  // the flush that empties the queue closes
  }
  Close();
}

void Conn::flushFromLoop() {
  {
    MutexLock lock(mu_);
    if (flushing_) {
      outEvent_ = true;
      return;
    }
    if (out_.empty()) return;
    flushing_ = true;
    outEvent_ = false;
  }
  flushInRound();
}

// The peer has taken nothing for the write deadline while lines wait: closed.
void Conn::checkWriteDeadline() {
  {
    MutexLock lock(mu_);
    deadlineArmed_ = false;
    if (terminated_ || out_.empty()) return;
    if (Clock::now() < fromTicks(progressAt_) + timing_->writeDeadline) {
      armWriteDeadlineL();  // it took some meanwhile: the deadline counts from then
      return;
    }
  }
  closeOverflow("took nothing for the write deadline");
}

void Conn::closeOverflow(const std::string& reason) {
  std::function<void(const std::string&)> log;
  std::size_t queued = 0, peak = 0;
  {
    MutexLock lock(mu_);
    if (terminated_ || overflowed_) return;
    overflowed_ = true;
    log = overflowLog_;
    queued = outBytes_;
    peak = peakBytes_;
  }
  Close();
  if (log) log(reason + " (" + std::to_string(queued) + " bytes queued, at most " + std::to_string(peak) + ")");
}

}  // namespace brikal::net
