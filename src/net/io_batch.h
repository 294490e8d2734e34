// IoBatch: the socket operations one event-loop round gathers (the receives of the streams
// that became readable, the sends of the streams with lines queued), run together. Through
// io_uring they cost one system call for the lot; where the kernel refuses io_uring (or
// BRIKAL_IO=plain asks so) each is its own call, with the same results. Every operation is
// non-blocking: one that would wait reports "try again" instead, so a batch is over when its
// call returns.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace brikal::net {

enum class IoPath { Ring, Calls };

// The path this process's loops take, chosen at the first call and kept: Ring unless the
// environment sets BRIKAL_IO=plain or the kernel refuses a ring or its operations.
IoPath ChosenIoPath();
// One line for the log: the path and, for Calls, why.
std::string IoPathText();

class IoBatch {
 public:
  // A stream with operations in batches: told each result as bytes moved (0: end of stream,
  // for a receive) or a negative errno.
  class Target {
   public:
    // Queues its send, if it has lines waiting, with Send.
    virtual void PrepareSend(IoBatch& batch) = 0;
    virtual void Received(const char* data, ssize_t result) = 0;
    virtual void Sent(ssize_t result) = 0;

   protected:
    ~Target() = default;
  };

  // The most one receive of a batch takes; a stream with more to read reads on by itself.
  static constexpr std::size_t kRecvBytes = 4096;
  // The most iovecs one send takes.
  static constexpr int kMaxIov = 64;

  // A ring for path Ring (the calls when the ring cannot be made).
  explicit IoBatch(IoPath path);
  ~IoBatch();
  IoBatch(const IoBatch&) = delete;
  IoBatch& operator=(const IoBatch&) = delete;

  // Queues a receive of at most kRecvBytes from fd.
  void Recv(int fd, std::shared_ptr<Target> target);
  // Queues a send of iov (at most kMaxIov, copied); the bytes must stay put until Run returns.
  void Send(int fd, const iovec* iov, int count, std::shared_ptr<Target> target);
  bool Empty() const { return ops_.empty(); }
  // Runs what is queued and tells each target its result, in queue order. What the targets
  // queue meanwhile waits for the next Run.
  void Run();
  // The system calls the batches made (the ring's submissions, or the calls).
  long Calls() const { return calls_; }

 private:
  struct Op {
    std::shared_ptr<Target> target;
    int fd = -1;
    bool send = false;
    std::size_t iovAt = 0;  // in iovs_, for a send
    int iovCount = 0;
    ssize_t result = 0;
  };
  struct Ring;
  void runChunk(std::vector<Op>& ops, std::size_t from, std::size_t count);
  void runRing(std::vector<Op>& ops, std::size_t from, std::size_t count);
  // slot: the receive buffer of ops[from].
  void runCalls(std::vector<Op>& ops, std::size_t from, std::size_t count, std::size_t slot);
  char* recvBuffer(std::size_t slot);

  std::unique_ptr<Ring> ring_;
  std::vector<Op> ops_;
  std::vector<iovec> iovs_;
  std::unique_ptr<char[]> recvBuffers_;  // a kRecvBytes slot per receive of a chunk; pages touched as used
  long calls_ = 0;
};

}  // namespace brikal::net
