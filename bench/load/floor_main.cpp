// brikal-load-floor: the cost of only sending a server's bytes. One thread writes ready-made
// lines to N local sockets (or TCP loopback connections with --tcp) at the given rates, one
// write call per line; a child process drains the far ends. Playfield lines go out in a burst
// every 850 ms, as a distribution pass sends them; the small lines are spread evenly. The
// writing thread's CPU share over the run is the floor a server's CPU is compared with.
//
// With --spread the playfield lines are spread over the ticks too, as the passes of many games
// fall each on its own instant of the pass: the child's drainer then sleeps between ticks and
// every tick's first line wakes it, as a server's readers are woken.
//
// With --in-rate the child also writes lines of --in-bytes toward the writer at that rate,
// spread over the streams as players send theirs, and the writing thread receives them as a
// server does (epoll, then recv until the stream is empty) between its ticks: the floor of a
// server that both receives and sends.
//
// The last line of the output is "RESULT key=value ...", read by bench/load-report.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "load_util.h"

namespace brikal::load {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kPass = 850 * kMs;
constexpr int64_t kTick = 10 * kMs;

// The far ends live in a child process that drains them, so that each process holds one end
// per socket (a machine's per-process descriptor limit then allows twice the sockets). The
// read ends go over a control socket, a batch at a time, and the writer closes its copies.
constexpr int kPassBatch = 32;

// One byte of data with room for count descriptors beside it.
struct FdMessage {
  explicit FdMessage(std::size_t count) : space(CMSG_SPACE(sizeof(int) * count)) {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space.data();
    msg.msg_controllen = space.size();
  }
  FdMessage(const FdMessage&) = delete;
  FdMessage& operator=(const FdMessage&) = delete;
  char byte = 0;
  iovec iov{&byte, 1};
  std::vector<char> space;
  msghdr msg{};
};

bool PassFds(int ctl, std::vector<int>& fds) {
  if (fds.empty()) return true;
  FdMessage m(fds.size());
  msghdr& msg = m.msg;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  const bool ok = sendmsg(ctl, &msg, MSG_NOSIGNAL) == 1;
  for (int fd : fds) close(fd);
  fds.clear();
  return ok;
}

// The child: drains every stream it is handed until the control socket closes, and writes
// inRate lines a second of line toward the other end, a stream at a time in turn.
[[noreturn]] void DrainChild(int ctl, double inRate, const std::string& line) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event cev{};
  cev.events = EPOLLIN;
  cev.data.fd = ctl;
  epoll_ctl(ep, EPOLL_CTL_ADD, ctl, &cev);
  std::vector<epoll_event> events(512);
  static char buf[256 * 1024];
  std::vector<int> streams;
  std::size_t next = 0;
  int64_t start = 0, written = 0;
  for (;;) {
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), inRate > 0 ? 1 : -1);
    if (n < 0 && errno != EINTR) _exit(1);
    if (inRate > 0 && !streams.empty()) {
      const auto due = static_cast<int64_t>(inRate * static_cast<double>(NowNs() - start) / kSec);
      for (; written < due; ++written, next = (next + 1) % streams.size()) {
        [[maybe_unused]] const ssize_t w = send(streams[next], line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd != ctl) {
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        continue;
      }
      FdMessage m(kPassBatch);
      msghdr& msg = m.msg;
      const ssize_t got = recvmsg(ctl, &msg, MSG_CMSG_CLOEXEC);
      if (got <= 0) _exit(0);  // the writer is done
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        std::vector<int> fds(count);
        std::memcpy(fds.data(), CMSG_DATA(c), sizeof(int) * count);
        if (streams.empty()) start = NowNs();
        streams.insert(streams.end(), fds.begin(), fds.end());
        for (int rfd : fds) {
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.fd = rfd;
          epoll_ctl(ep, EPOLL_CTL_ADD, rfd, &ev);
        }
      }
    }
  }
}

// Makes n streams, keeps their writing ends and hands the reading ends to the child.
bool MakeStreams(int n, bool tcp, int ctl, std::vector<int>& writers) {
  int listener = -1;
  sockaddr_in addr{};
  if (tcp) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1024) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("listen");
      return false;
    }
  }
  std::vector<int> batch;
  for (int i = 0; i < n; ++i) {
    int writeFd = -1, readFd = -1;
    if (tcp) {
      writeFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // From 127.2.x.y, a thousand streams an address: from 127.0.0.1 alone the streams of one
      // run take most of the ports a single address can connect from, and the generator's
      // just-closed connections the rest.
      if (writeFd >= 0) BindLoopbackSource(writeFd, 2, static_cast<uint32_t>(i / 1000));
      if (writeFd < 0 || connect(writeFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return false;
      }
      readFd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      const int one = 1;
      setsockopt(writeFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    } else {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("socketpair");
        return false;
      }
      writeFd = fds[0];
      readFd = fds[1];
    }
    if (readFd < 0) return false;
    writers.push_back(writeFd);
    batch.push_back(readFd);
    if (batch.size() == kPassBatch && !PassFds(ctl, batch)) return false;
  }
  if (listener >= 0) close(listener);
  return PassFds(ctl, batch);
}

std::string MakeLine(int64_t bytes) {
  const std::string head = "{\"cmd\":12,\"Data\":{\"m\":{\"0\":{\"M\":[";
  const std::string tail = "]}}}}\n";
  std::string line = head;
  while (static_cast<int64_t>(line.size() + tail.size()) < bytes) line += line.size() % 2 ? ',' : '0';
  if (line.back() == ',') line.back() = '0';
  return line + tail;
}

struct FloorOptions {
  int sockets = 0;
  double bigRate = 0, smallRate = 0, seconds = 10, inRate = 0;
  int64_t bigBytes = 2600, smallBytes = 60, inBytes = 700;
  bool tcp = false, spread = false;
};

bool ParseOptions(int argc, char** argv, FloorOptions& o) {
  Args args(argc, argv);
  o.sockets = static_cast<int>(args.Number("sockets", 0));
  o.bigRate = args.Number("big-rate", 0);
  o.bigBytes = static_cast<int64_t>(args.Number("big-bytes", 2600));
  o.smallRate = args.Number("small-rate", 0);
  o.smallBytes = static_cast<int64_t>(args.Number("small-bytes", 60));
  o.seconds = args.Number("seconds", 10);
  o.tcp = args.Has("tcp");
  o.spread = args.Has("spread");
  o.inRate = args.Number("in-rate", 0);
  o.inBytes = static_cast<int64_t>(args.Number("in-bytes", 700));
  if (o.sockets < 1 || o.seconds <= 0 || o.bigRate < 0 || o.smallRate < 0 || o.inRate < 0) {
    std::fprintf(stderr,
                 "usage: brikal-load-floor --sockets N --big-rate LINES/S --big-bytes B "
                 "--small-rate LINES/S --small-bytes B --seconds S [--tcp] [--spread] "
                 "[--in-rate LINES/S --in-bytes B]\n");
    return false;
  }
  return true;
}

// The sending side: writes the lines round the streams on the tick, and (with an in-rate)
// reads what the child sends back while it waits.
class Sender {
 public:
  Sender(const FloorOptions& o, std::vector<int> writers)
      : o_(o), writers_(std::move(writers)), big_(MakeLine(o.bigBytes)), small_(MakeLine(o.smallBytes)) {
    if (o.inRate <= 0) return;
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; ep_ >= 0 && i < writers_.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = writers_[i];
      epoll_ctl(ep_, EPOLL_CTL_ADD, writers_[i], &ev);
    }
  }

  void Run() {
    cpu0_ = ThreadCpuNs(CLOCK_THREAD_CPUTIME_ID);
    const int64_t t0 = NowNs();
    const int64_t end = t0 + static_cast<int64_t>(o_.seconds * kSec);
    for (int64_t tick = t0; tick < end; tick += kTick) {
      Until(tick);
      const double elapsed = static_cast<double>(tick - t0) / kSec;
      // Playfields: everything due up to the current 850 ms pass, at its start (or, spread,
      // everything due by this tick).
      const double passes = std::floor(static_cast<double>(tick - t0) / kPass) + 1;
      const auto bigDue = static_cast<int64_t>(o_.spread ? o_.bigRate * elapsed : o_.bigRate * passes * kPass / kSec);
      while (bigSent_ < bigDue) Write(big_, bigNext_), ++bigSent_;
      const auto smallDue = static_cast<int64_t>(o_.smallRate * elapsed);
      while (smallSent_ < smallDue) Write(small_, smallNext_), ++smallSent_;
    }
    wall_ = static_cast<double>(NowNs() - t0) / kSec;
    cpu_ = static_cast<double>(ThreadCpuNs(CLOCK_THREAD_CPUTIME_ID) - cpu0_) / kSec / wall_;
  }

  void CloseStreams() {
    for (int fd : writers_) close(fd);
  }

  void Report() {
    std::printf("floor: %d %s sockets, %.0f lines/s of %lld bytes%s and %.0f of %lld bytes: "
                "%.1f%% of one core\n",
                o_.sockets, o_.tcp ? "TCP" : "local", o_.bigRate, static_cast<long long>(big_.size()),
                o_.spread ? " (spread)" : "", o_.smallRate, static_cast<long long>(small_.size()), cpu_ * 100);
    if (ep_ >= 0) {
      std::printf("floor: received %.0f lines/s of %lld bytes offered, %.2f MB/s taken\n", o_.inRate,
                  static_cast<long long>(o_.inBytes), static_cast<double>(received_) / wall_ / 1e6);
      close(ep_);
    }
    std::printf("RESULT floor_cpu=%.4f seconds=%.2f lines_per_s=%.1f bytes_per_s=%.0f blocked=%lld "
                "received_bytes_per_s=%.0f\n",
                cpu_, wall_, static_cast<double>(bigSent_ + smallSent_) / wall_,
                static_cast<double>(bytes_) / wall_, static_cast<long long>(blocked_),
                static_cast<double>(received_) / wall_);
  }

 private:
  // Waits for the tick's instant, receiving what arrives meanwhile.
  void Until(int64_t tick) {
    if (ep_ < 0) return SleepUntil(tick);
    static char inBuf[64 * 1024];
    for (int64_t now = NowNs(); now < tick; now = NowNs()) {
      const int ms = static_cast<int>((tick - now + kMs - 1) / kMs);
      const int n = epoll_wait(ep_, ready_.data(), static_cast<int>(ready_.size()), ms);
      for (int i = 0; i < n; ++i) {
        ssize_t got;
        while ((got = recv(ready_[i].data.fd, inBuf, sizeof inBuf, MSG_DONTWAIT)) > 0) received_ += got;
      }
    }
  }

  void Write(const std::string& line, std::size_t& next) {
    const int fd = writers_[next];
    next = (next + 1) % writers_.size();
    const ssize_t n = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) bytes_ += n;
    if (n < static_cast<ssize_t>(line.size())) ++blocked_;
  }

  const FloorOptions& o_;
  std::vector<int> writers_;
  const std::string big_, small_;
  int ep_ = -1;
  std::vector<epoll_event> ready_ = std::vector<epoll_event>(512);
  std::size_t bigNext_ = 0, smallNext_ = 0;
  int64_t bigSent_ = 0, smallSent_ = 0, bytes_ = 0, blocked_ = 0, received_ = 0, cpu0_ = 0;
  double wall_ = 0, cpu_ = 0;
};

int Main(int argc, char** argv) {
  FloorOptions o;
  if (!ParseOptions(argc, argv, o)) return 2;
  if (!RaiseFileLimit(static_cast<rlim_t>(o.sockets) + kPassBatch + 16)) {
    std::fprintf(stderr, "cannot raise the open-file limit\n");
    return 1;
  }
  int ctl[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ctl) != 0) {
    std::perror("socketpair");
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    close(ctl[0]);
    DrainChild(ctl[1], o.inRate, MakeLine(o.inBytes));
  }
  close(ctl[1]);
  std::vector<int> writers;
  if (!MakeStreams(o.sockets, o.tcp, ctl[0], writers)) {
    close(ctl[0]);
    waitpid(child, nullptr, 0);
    return 1;
  }
  Sender sender(o, std::move(writers));
  sender.Run();
  close(ctl[0]);  // the child drains on until its streams and the control socket close
  sender.CloseStreams();
  waitpid(child, nullptr, 0);
  sender.Report();
  return 0;
}

}  // namespace
}  // namespace brikal::load

int main(int argc, char** argv) { return brikal::load::Main(argc, argv); }
