// brikal-stall: one player of a running four-player game stops reading, against a running
// brikal-server, and what the others see meanwhile.
//
// Three players create and join a custom game, play (a playfield every 850 ms) and chat
// (--chat lines a second each, 200 characters); once their match runs a fourth joins, keeps
// sending its playfield and never reads. Meanwhile a prober opens a fresh connection every
// 100 ms and times its listing. Reported: the longest and the p99 gap between the others'
// UpdateMatrix lines, the slowest and p99 listing, when the offender's stream stopped taking
// data (its unread bytes stopped growing) and how long after that the server closed it, and
// with --server-pid the server's resident memory above its level before the stall.
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load_util.h"

namespace brikal::load {
namespace {

constexpr int64_t kMs = 1'000'000;

int DialUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

bool SendAll(int fd, const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Playfield(int64_t tick) {
  std::string m = "{\"cmd\":12,\"Data\":{\"m\":{\"0\":{\"M\":[";
  for (int i = 0; i < 240; ++i) m += i ? ",0" : "0";
  m += "],\"P\":{\"pp\":{\"X\":" + std::to_string(tick % 2 ? 3 : 5) +
       ",\"Y\":18},\"pm\":[{\"X\":1,\"Y\":0},{\"X\":2,\"Y\":0},{\"X\":1,\"Y\":1},{\"X\":0,\"Y\":0}],\"pg\":6,\"ps\":13}}}}}\n";
  return m;
}

// Reads lines from fd until the deadline; calls fn for each. False when the stream ended.
template <typename F>
bool ReadLines(int fd, std::string& buf, int64_t until, F fn) {
  while (NowNs() < until) {
    pollfd p{fd, POLLIN, 0};
    const int64_t left = (until - NowNs()) / kMs;
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) continue;
    char tmp[65536];
    const ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      fn(std::string_view(buf).substr(start, nl - start));
    }
    buf.erase(0, start);
  }
  return true;
}

struct Shared {
  std::mutex mu;
  std::vector<int64_t> gapsNs;  // between UpdateMatrix lines of the good players, during the stall
  std::vector<int64_t> listingNs;
  std::atomic<int64_t> stallFrom{0}, stallTo{INT64_MAX};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> gameID{0};
  std::atomic<int> started{0};
};

void Good(const std::string& address, int index, double chatPerS, Shared& s) {
  const int fd = DialUnix(address);
  if (fd < 0) return;
  const std::string name = "good" + std::to_string(index);
  if (index == 0) {
    SendAll(fd, "{\"cmd\":7,\"Data\":{\"n\":\"" + name + "\",\"l\":{\"ID\":0,\"n\":\"stall-" +
                    std::to_string(getpid()) + "\",\"pl\":4}}}\n");
  } else {
    while (s.gameID == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SendAll(fd, "{\"cmd\":7,\"Data\":{\"n\":\"" + name + "\",\"g\":" + std::to_string(s.gameID.load()) + "}}\n");
  }
  // Lines go out without waiting, so a server that stops reading this player never keeps it
  // from reading what the server sends.
  std::string buf, out;
  auto queue = [&](const std::string& line) {
    out += line;
    while (!out.empty()) {
      const ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      out.erase(0, static_cast<std::size_t>(n));
    }
  };
  int64_t last = 0, tick = 0, nextMatrix = NowNs(), nextChat = NowNs();
  bool started = false;
  const int64_t chatPeriod = chatPerS > 0 ? static_cast<int64_t>(1e9 / chatPerS) : INT64_MAX;
  const std::string chat = "{\"cmd\":5,\"Data\":{\"m\":\"" + std::string(200, 'c') + "\"}}\n";
  while (!s.stop) {
    const int64_t now = NowNs();
    if (started && now >= nextMatrix) {
      queue(Playfield(tick++));
      nextMatrix += 850 * kMs;
    }
    while (started && now >= nextChat) {
      if (out.size() < 1 << 20) queue(chat);
      nextChat += chatPeriod;
    }
    queue("");
    const bool open = ReadLines(fd, buf, NowNs() + 5 * kMs, [&](std::string_view line) {
      if (line.rfind("{\"cmd\":10", 0) == 0 && !started) {
        started = true;
        ++s.started;
      }
      if (line.rfind("{\"cmd\":12", 0) != 0) return;
      const int64_t t = NowNs();
      if (last > 0 && last >= s.stallFrom && t <= s.stallTo) {
        std::lock_guard l(s.mu);
        s.gapsNs.push_back(t - last);
      }
      last = t;
    });
    if (!open) break;
  }
  close(fd);
}

void Probe(const std::string& address, Shared& s) {
  while (!s.stop) {
    const int fd = DialUnix(address);
    if (fd < 0) break;
    const int64_t asked = NowNs();
    SendAll(fd, "{\"cmd\":16,\"Data\":{}}\n");
    std::string buf;
    for (bool got = false; !got && NowNs() < asked + 60'000 * kMs;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char tmp[65536];
      const ssize_t n = recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
      if (buf.find('\n') != std::string::npos && buf.rfind("{\"cmd\":16", 0) == 0) {
        got = true;
        std::lock_guard l(s.mu);
        s.listingNs.push_back(NowNs() - asked);
      }
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The creator's game, found by name in a listing; 0 when it never shows.
int64_t FindGame(const std::string& address) {
  int64_t gameID = 0;
  for (int i = 0; i < 200 && gameID == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int fd = DialUnix(address);
    SendAll(fd, "{\"cmd\":16,\"Data\":{}}\n");
    std::string buf;
    const std::string want = "\"n\":\"stall-" + std::to_string(getpid()) + "\"";
    ReadLines(fd, buf, NowNs() + 1000 * kMs, [&](std::string_view line) {
      const auto at = line.find(want);
      if (at == std::string_view::npos) return;
      const auto id = line.rfind("{\"ID\":", at);
      gameID = std::atoll(std::string(line.substr(id + 6)).c_str());
    });
    close(fd);
  }
  return gameID;
}

// What became of the offender's stream.
struct Offence {
  int64_t t0 = 0, unread = 0, grewAt = 0, closedAt = 0, rssPeak = 0;
};

// Sends the offender's playfield on the pass while it reads nothing, until the server closes
// the stream or the time is up.
Offence Offend(int bad, double seconds, int serverPid) {
  Offence o;
  o.t0 = NowNs();
  o.grewAt = o.t0;
  int64_t tick = 0;
  for (int64_t next = o.t0; NowNs() < o.t0 + static_cast<int64_t>(seconds * 1e9);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int n = 0;
    if (ioctl(bad, FIONREAD, &n) == 0 && n > o.unread) {
      o.unread = n;
      o.grewAt = NowNs();
    }
    pollfd p{bad, POLLRDHUP, 0};
    const bool hup = poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    bool failed = false;
    if (NowNs() >= next) {
      failed = !SendAll(bad, Playfield(tick++));
      next += 850 * kMs;
    }
    if (serverPid) o.rssPeak = std::max(o.rssPeak, ReadProc(serverPid).rssKiB);
    if (hup || failed) {
      o.closedAt = NowNs();
      break;
    }
  }
  return o;
}

void Report(Shared& s, const Offence& o, double seconds, int serverPid, int64_t rss0) {
  std::vector<int64_t> gaps, listings;
  {
    std::lock_guard l(s.mu);
    gaps = s.gapsNs;
    listings = s.listingNs;
  }
  std::sort(gaps.begin(), gaps.end());
  std::printf("offender: stream stopped taking data %.1f s after joining (%d bytes unread), ",
              (o.grewAt - o.t0) / 1e9, static_cast<int>(o.unread));
  if (o.closedAt) {
    std::printf("closed %.1f s after that\n", (o.closedAt - o.grewAt) / 1e9);
  } else {
    std::printf("not closed within %.0f s\n", seconds);
  }
  std::sort(listings.begin(), listings.end());
  std::printf("listing: max %.1f ms, p99 %.1f ms (%zu listings)\n", listings.empty() ? 0.0 : listings.back() / 1e6,
              Percentile(listings, 0.99) / 1e6, listings.size());
  std::printf("others: pass gap max %.0f ms, p99 %.0f ms (%zu gaps)\n", gaps.empty() ? 0.0 : gaps.back() / 1e6,
              Percentile(gaps, 0.99) / 1e6, gaps.size());
  if (serverPid) std::printf("server RSS: %lld KiB before, peak %lld KiB\n", static_cast<long long>(rss0),
                             static_cast<long long>(o.rssPeak));
}

int Main(int argc, char** argv) {
  Args args(argc, argv);
  const std::string address = args.Text("address", "");
  if (address.empty()) {
    std::fprintf(stderr, "usage: brikal-stall --address SOCKET [--seconds S] [--chat N] [--server-pid PID]\n");
    return 2;
  }
  const double seconds = args.Number("seconds", 120);
  const double chat = args.Number("chat", 40);
  const int serverPid = static_cast<int>(args.Number("server-pid", 0));
  std::signal(SIGPIPE, SIG_IGN);
  Shared s;

  std::vector<std::thread> threads;
  threads.reserve(4);  // three players and the probe; also spares GCC a false null-dereference warning
  threads.emplace_back([&] { Good(address, 0, chat, s); });
  s.gameID = FindGame(address);
  if (s.gameID == 0) {
    std::fprintf(stderr, "no game\n");
    s.stop = true;
    for (auto& t : threads) t.join();
    return 1;
  }
  for (int i = 1; i < 3; ++i) threads.emplace_back([&, i] { Good(address, i, chat, s); });
  while (s.started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const int64_t rss0 = serverPid ? ReadProc(serverPid).rssKiB : 0;
  // The offender: joins the running match, sends its playfield, never reads.
  const int bad = DialUnix(address);
  SendAll(bad, "{\"cmd\":7,\"Data\":{\"n\":\"offender\",\"g\":" + std::to_string(s.gameID.load()) + "}}\n");
  s.stallFrom = NowNs();
  threads.emplace_back([&] { Probe(address, s); });
  const Offence o = Offend(bad, seconds, serverPid);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the others after the close
  s.stallTo = NowNs();
  s.stop = true;
  for (auto& t : threads) t.join();
  close(bad);
  Report(s, o, seconds, serverPid, rss0);
  return 0;
}

}  // namespace
}  // namespace brikal::load

int main(int argc, char** argv) { return brikal::load::Main(argc, argv); }
