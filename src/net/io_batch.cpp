// The batch's two paths. Through the ring, every operation of a chunk is one entry flagged
// MSG_DONTWAIT, so the kernel runs it as it is submitted and answers "try again" rather than
// waiting for the socket: a chunk's completions are all there when its submission returns,
// and nothing stays in flight between rounds (no buffer or line has to outlive the batch).
#include "net/io_batch.h"

#include <liburing.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/posix.h"

namespace brikal::net {

namespace {

// Entries of a ring, and the most operations one submission carries.
constexpr unsigned kRingEntries = 256;
// An operation's result before its completion came: no errno is this large.
constexpr ssize_t kPending = -(1 << 30);

struct Choice {
  IoPath path = IoPath::Calls;
  std::string text;
};

// Makes a ring the way the loops do: each loop's is used by its thread only, and the
// operations' completions need no work of the thread's (they are posted as they run).
int MakeRing(io_uring& ring) {
  io_uring_params params{};
  params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN;
  int rc = io_uring_queue_init_params(kRingEntries, &ring, &params);
  if (rc == -EINVAL) {  // an older kernel without those flags
    params = {};
    rc = io_uring_queue_init_params(kRingEntries, &ring, &params);
  }
  return rc;
}

Choice Choose() {
  const char* env = std::getenv("BRIKAL_IO");
  if (env != nullptr && std::strcmp(env, "plain") == 0) {
    return {IoPath::Calls, "socket operations one system call each (BRIKAL_IO=plain)"};
  }
  io_uring ring;
  if (const int rc = MakeRing(ring); rc < 0) {
    return {IoPath::Calls, "socket operations one system call each (io_uring refused: " + ErrnoText(-rc) + ")"};
  }
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  const bool ops = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_SENDMSG) &&
                   io_uring_opcode_supported(probe, IORING_OP_RECV);
  if (probe != nullptr) io_uring_free_probe(probe);
  io_uring_queue_exit(&ring);
  if (!ops) return {IoPath::Calls, "socket operations one system call each (io_uring lacks send or receive)"};
  return {IoPath::Ring, "socket operations in batches through io_uring"};
}

const Choice& Chosen() {
  static const Choice choice = Choose();
  return choice;
}

}  // namespace

IoPath ChosenIoPath() { return Chosen().path; }

std::string IoPathText() { return Chosen().text; }

struct IoBatch::Ring {
  io_uring ring;
};

IoBatch::IoBatch(IoPath path) {
  if (path != IoPath::Ring) return;
  auto r = std::make_unique<Ring>();
  if (MakeRing(r->ring) == 0) ring_ = std::move(r);
}

IoBatch::~IoBatch() {
  if (ring_) io_uring_queue_exit(&ring_->ring);
}

void IoBatch::Recv(int fd, std::shared_ptr<Target> target) {
  if (!target) return;
  Op op;
  op.target = std::move(target);
  op.fd = fd;
  ops_.push_back(std::move(op));
}

void IoBatch::Send(int fd, const iovec* iov, int count, std::shared_ptr<Target> target) {
  if (!target) return;
  Op op;
  op.target = std::move(target);
  op.fd = fd;
  op.send = true;
  op.iovAt = iovs_.size();
  op.iovCount = std::min(count, kMaxIov);
  iovs_.insert(iovs_.end(), iov, iov + op.iovCount);
  ops_.push_back(std::move(op));
}

char* IoBatch::recvBuffer(std::size_t slot) {
  if (!recvBuffers_) recvBuffers_.reset(new char[kRingEntries * kRecvBytes]);
  return recvBuffers_.get() + slot * kRecvBytes;
}

void IoBatch::Run() {
  std::vector<Op> ops;
  ops.swap(ops_);
  for (std::size_t from = 0; from < ops.size(); from += kRingEntries) {
    runChunk(ops, from, std::min<std::size_t>(kRingEntries, ops.size() - from));
  }
  iovs_.clear();
  // Kept for the next round, unless a burst made them large.
  if (ops.capacity() <= 4 * kRingEntries) {
    ops.clear();
    if (ops_.empty()) ops_.swap(ops);
  }
}

void IoBatch::runChunk(std::vector<Op>& ops, std::size_t from, std::size_t count) {
  if (ring_) {
    runRing(ops, from, count);
  } else {
    runCalls(ops, from, count, 0);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Op& op = ops[from + i];
    if (op.send) {
      op.target->Sent(op.result);
    } else {
      op.target->Received(recvBuffer(i), op.result);
    }
    op.target.reset();
  }
}

void IoBatch::runCalls(std::vector<Op>& ops, std::size_t from, std::size_t count, std::size_t slot) {
  for (std::size_t i = 0; i < count; ++i) {
    Op& op = ops[from + i];
    ssize_t n;
    do {
      if (op.send) {
        msghdr msg{};
        msg.msg_iov = &iovs_[op.iovAt];
        msg.msg_iovlen = static_cast<std::size_t>(op.iovCount);
        n = ::sendmsg(op.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      } else {
        n = ::recv(op.fd, recvBuffer(slot + i), kRecvBytes, MSG_DONTWAIT);
      }
    } while (n < 0 && errno == EINTR);
    op.result = n < 0 ? -errno : n;
    ++calls_;
  }
}

void IoBatch::runRing(std::vector<Op>& ops, std::size_t from, std::size_t count) {
  io_uring& ring = ring_->ring;
  std::vector<msghdr> msgs(count);
  for (std::size_t i = 0; i < count; ++i) {
    Op& op = ops[from + i];
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);  // never null: the ring is empty before each chunk
    if (op.send) {
      msgs[i].msg_iov = &iovs_[op.iovAt];
      msgs[i].msg_iovlen = static_cast<std::size_t>(op.iovCount);
      io_uring_prep_sendmsg(sqe, op.fd, &msgs[i], MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      io_uring_prep_recv(sqe, op.fd, recvBuffer(i), kRecvBytes, MSG_DONTWAIT);
    }
    io_uring_sqe_set_data64(sqe, i);
    op.result = kPending;
  }
  int rc;
  do {
    rc = io_uring_submit_and_wait(&ring, static_cast<unsigned>(count));
    ++calls_;
  } while (rc == -EINTR);
  // Each submitted operation ran as it was submitted; should one still be running, its
  // completion is waited for here, so the chunk ends complete either way.
  for (int left = std::max(rc, 0); left > 0;) {
    io_uring_cqe* cqe = nullptr;
    const int w = io_uring_wait_cqe(&ring, &cqe);
    if (w == -EINTR) continue;
    if (w < 0) break;
    const auto i = static_cast<std::size_t>(io_uring_cqe_get_data64(cqe));
    if (i < count) ops[from + i].result = cqe->res;
    io_uring_cqe_seen(&ring, cqe);
    --left;
  }
  if (rc == static_cast<int>(count)) return;
  // The ring refused part of the chunk: this loop drops it for good (its queue goes with it)
  // and makes the calls itself, for what had not run as for what comes later.
  io_uring_queue_exit(&ring);
  ring_.reset();
  for (std::size_t i = 0; i < count; ++i) {
    if (ops[from + i].result == kPending) runCalls(ops, from + i, 1, i);
  }
}

}  // namespace brikal::net
