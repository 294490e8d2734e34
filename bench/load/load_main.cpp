// brikal-load: plays many clients against a running brikal-server and measures what they get.
//
// Every --per-game players share one custom game: the first creates it (player limit K), a
// listing connection then learns the new games' IDs and the others join them by ID. Each player
// answers pings, sends keep-alive pings, reports its playfield every 850 ms once its match has
// started (the piece moves sideways, so the idle kick never fires), sends garbage and chat now
// and then, and records the gaps between the UpdateMatrix lines it receives, the bytes it gets
// and any disconnect. A few threads with an epoll each carry all the sockets; lines are written
// and parsed by hand, only as far as the code and a field or two.
//
// The measuring window opens --warmup seconds after the last join and lasts --seconds. With
// --server-pid the server's CPU, memory and threads are sampled at its edges. The last line of
// the output is "RESULT key=value ...", read by bench/load-report.
//
// With --bots [--bot-level LEVEL] each player's playfield is played by the computer player's
// planner (BotPlay) instead of the synthetic stack: real clears, combos, garbage both ways and
// top-outs, reported as a client reports them. The synthetic playfield stays the default, so
// earlier figures still compare.
#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bot_play.h"
#include "load_util.h"
#include "observer.h"

namespace brikal::load {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMatrixPeriod = 850 * kMs;
constexpr int64_t kPingPeriod = 7 * kSec;
constexpr int64_t kScanPeriod = 5 * kMs;
constexpr int64_t kLateLimit = 50 * kMs;  // a send this late means the generator falls behind
constexpr std::size_t kMaxLine = 64 * 1024;

std::atomic<int64_t> gWindowStart{INT64_MAX};
std::atomic<int64_t> gWindowEnd{INT64_MAX};
// Gaps longer than this are reported by when they ended (default: more than one pass missed).
// Set once before the workers start.
int64_t gLongGap = 1200 * kMs;
// With a read tick the workers sleep to each tick and then take what is ready without
// waiting, so the server's sends never have to wake them: players across a network are
// woken on their own machines, not by the server's send calls. Zero: wait for each event.
int64_t gReadTick = 0;

bool InWindow(int64_t t) { return t >= gWindowStart.load(std::memory_order_relaxed) &&
                                  t <= gWindowEnd.load(std::memory_order_relaxed); }

struct Options {
  std::string address;
  int players = 100;
  int perGame = 4;
  double seconds = 60;
  double warmup = 4;
  int threads = 0;
  int serverPid = 0;
  int profileSignal = 0;
  int maxPending = 200;  // connections admitted but not yet placed
  bool delta = false;    // the players ask for the delta form of the passes
  std::optional<bot::Level> bots;  // bot mode, at this level
};

struct Player {
  int index = 0;
  int game = 0;
  int slot = 0;  // 0: creates the game
  int fd = -1;
  std::string name;
  std::string joinLine;
  std::atomic<int64_t> id{0};
  std::atomic<bool> gone{false};
  std::atomic<bool> refused{false};

  // Owned by the player's worker from hand-over on.
  std::string in, out;
  bool wantOut = false;
  bool started = false;
  std::string goneReason;
  int64_t goneAt = 0;
  int64_t lastMatrix = 0;  // when the last pass began
  int64_t lastFirstID = -1;  // the first player ID of the last UpdateMatrix line
  int64_t nextMatrix = 0, nextPing = 0, nextChat = 0, nextGarbage = 0;
  int64_t chats = 0, tick = 0, pieces = 0;
  std::mt19937 rng;
  std::vector<int32_t> intervalsUs;
  int64_t matrixLines = 0, matrixBytes = 0, otherLines = 0, otherBytes = 0;
  int64_t sentLines = 0, sentBytes = 0;  // in the window
  int64_t matrixLineMax = 0, otherLineMax = 0;
  int64_t knockedOut = 0;
  std::vector<std::pair<int64_t, int64_t>> longGaps;  // (end, length) of gaps over gLongGap
  std::unique_ptr<Observer> observer;  // the first player's: what changed from pass to pass
  std::unique_ptr<BotPlay> bot;  // bot mode: the field it plays
  int64_t garbageIn = 0;         // bot mode: lines announced to it
};


int64_t ParseInt(std::string_view s, std::size_t at) {
  int64_t v = 0;
  std::from_chars(s.data() + at, s.data() + s.size(), v);
  return v;
}

// The integer after key (e.g. "\"p\":") or fallback when absent.
int64_t IntField(std::string_view line, std::string_view key, int64_t fallback) {
  const auto at = line.find(key);
  return at == std::string_view::npos ? fallback : ParseInt(line, at + key.size());
}

// The first player ID of an UpdateMatrix line, whole ("m") or changed ("d") playfields alike:
// the smaller of the first key of each.
int64_t FirstMatrixID(std::string_view line) {
  const int64_t whole = IntField(line, "\"m\":{\"", -1), changed = IntField(line, "\"d\":{\"", -1);
  if (whole < 0 || changed < 0) return std::max(whole, changed);
  return std::min(whole, changed);
}

// What a join request says before its name: the version that asks for the delta form.
std::string JoinVersion(const Options& o) { return o.delta ? "\"v\":2," : ""; }

// The text after key ("\"m\":\"") up to the next quotation mark; escapes are not expected.
std::string_view TextField(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return {};
  const auto from = at + key.size();
  const auto to = line.find('"', from);
  return to == std::string_view::npos ? std::string_view{} : line.substr(from, to - from);
}

int64_t CommandCode(std::string_view line) {
  constexpr std::string_view kPrefix = "{\"cmd\":";
  if (line.substr(0, kPrefix.size()) != kPrefix) return IntField(line, "\"cmd\":", -1000);
  return ParseInt(line, kPrefix.size());
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A plausible playfield: a stack with one hole per row and a T piece on its way down,
// away from its spawn column on most updates.
void AppendMatrixLine(Player& p, std::string& out) {
  const int64_t step = p.tick % 6;
  if (step == 0) ++p.pieces;
  const int height = 3 + static_cast<int>(p.pieces % 8);
  static constexpr int kXs[6] = {4, 3, 2, 3, 5, 6};
  const int x = kXs[step];
  const int y = 20 - static_cast<int>(step) * 2;
  out += "{\"cmd\":12,\"Data\":{\"m\":{\"0\":{\"M\":[";
  for (int r = 0; r < 24; ++r) {
    const int hole = (r * 3 + p.game) % 10;
    for (int c = 0; c < 10; ++c) {
      int v = 0;
      if (r < height && c != hole) v = r < 2 ? 1 : 9 + (r + c + p.slot) % 7;
      if (r || c) out += ',';
      AppendInt(out, v);
    }
  }
  out += "],\"P\":{\"pp\":{\"X\":";
  AppendInt(out, x);
  out += ",\"Y\":";
  AppendInt(out, y);
  out += "},\"pm\":[{\"X\":1,\"Y\":0},{\"X\":2,\"Y\":0},{\"X\":1,\"Y\":1},{\"X\":0,\"Y\":0}],\"pg\":6,\"ps\":13}";
  out += ",\"pn\":\"";
  out += p.name;
  out += "\",\"sp\":12}}}}\n";
  ++p.tick;
}

class Worker {
 public:
  Worker() {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
  }
  ~Worker() {
    close(ep_);
    close(wake_);
  }

  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Stop() {
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
  }
  // Hands a connected player to this worker, which sends its join line.
  void Adopt(Player* p) {
    {
      std::lock_guard l(mu_);
      incoming_.push_back(p);
    }
    Wake();
  }
  int64_t CpuNs() {
    clockid_t c;
    if (pthread_getcpuclockid(thread_.native_handle(), &c) != 0) return 0;
    return ThreadCpuNs(c);
  }
  const std::vector<int32_t>& LatenessUs() const { return lateUs_; }
  int64_t OverLimit() const { return overLimit_; }
  int64_t OutputBacklogMax() const { return backlogMax_; }

 private:
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  void Run() {
    std::vector<epoll_event> events(512);
    int64_t nextScan = NowNs();
    while (!stop_) {
      int timeoutMs = 0;
      if (gReadTick > 0) {
        SleepUntil((NowNs() / gReadTick + 1) * gReadTick);
      } else {
        const int64_t wait = std::max<int64_t>(0, nextScan - NowNs());
        timeoutMs = static_cast<int>((wait + kMs - 1) / kMs);
      }
      const int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), timeoutMs);
      const int64_t now = NowNs();
      for (int i = 0; i < n; ++i) {
        auto* p = static_cast<Player*>(events[i].data.ptr);
        if (!p) {
          TakeIncoming(now);
          continue;
        }
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(*p, now);
        if ((events[i].events & EPOLLOUT) && !p->gone) Flush(*p);
      }
      if (now >= nextScan) {
        for (Player* p : players_) Timers(*p, now);
        nextScan = now + kScanPeriod;
      }
    }
  }

  void TakeIncoming(int64_t now) {
    uint64_t count;
    [[maybe_unused]] auto r = read(wake_, &count, sizeof count);
    std::vector<Player*> taken;
    {
      std::lock_guard l(mu_);
      taken.swap(incoming_);
    }
    for (Player* p : taken) {
      players_.push_back(p);
      p->rng.seed(static_cast<uint32_t>(p->index * 7919 + 17));
      p->nextPing = now + kPingPeriod;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = p;
      epoll_ctl(ep_, EPOLL_CTL_ADD, p->fd, &ev);
      Send(*p, p->joinLine);
    }
  }

  int64_t Random(Player& p, int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(p.rng);
  }

  void Timers(Player& p, int64_t now) {
    if (p.gone) return;
    if (now >= p.nextPing) {
      std::string line = "{\"cmd\":2,\"Data\":{\"m\":\"a";
      AppendInt(line, UnixNs());
      line += "\"}}\n";
      Send(p, line);
      p.nextPing += kPingPeriod;
    }
    if (!p.started) return;
    if (now >= p.nextMatrix) {
      const int64_t late = now - p.nextMatrix;
      if (InWindow(now)) {
        lateUs_.push_back(static_cast<int32_t>(std::min<int64_t>(late / 1000, INT32_MAX)));
        if (late > kLateLimit) ++overLimit_;
      }
      std::string line;
      line.reserve(1024);
      if (p.bot) {
        p.bot->AppendMatrixLine(line, p.name);
      } else {
        AppendMatrixLine(p, line);
      }
      Send(p, line);
      p.nextMatrix += kMatrixPeriod;
      if (p.nextMatrix < now) p.nextMatrix = now + kMatrixPeriod;
    }
    if (p.bot) {
      BotTurn(p, now);
    } else if (now >= p.nextGarbage) {
      std::string line = "{\"cmd\":13,\"Data\":{\"l\":";
      AppendInt(line, Random(p, 1, 4));
      line += "}}\n";
      Send(p, line);
      p.nextGarbage = now + Random(p, 8, 25) * kSec;
    }
    if (now >= p.nextChat) {
      std::string line = "{\"cmd\":5,\"Data\":{\"m\":\"good game from ";
      line += p.name;
      line += ", line ";
      AppendInt(line, ++p.chats);
      line += "\"}}\n";
      Send(p, line);
      p.nextChat = now + Random(p, 15, 45) * kSec;
    }
  }

  // Bot mode: plays what is due and sends what a client sends then: after a landing that
  // sends garbage, its playfield at once and the claim; once topped out, its finished
  // playfield and its game over.
  void BotTurn(Player& p, int64_t now) {
    const BotPlay::Step step = p.bot->Advance(now);
    if (step.send <= 0 && !step.toppedOut) return;
    std::string line;
    p.bot->AppendMatrixLine(line, p.name);
    Send(p, line);
    if (step.send > 0) {
      line = "{\"cmd\":13,\"Data\":{\"l\":";
      AppendInt(line, step.send);
      line += "}}\n";
      Send(p, line);
    }
    if (step.toppedOut) Send(p, "{\"cmd\":11,\"Data\":{}}\n");
  }

  // Bot mode: what the field learns from the server: a match starts, the player is out,
  // garbage is announced for it.
  static void BotHears(Player& p, int64_t code, std::string_view line, int64_t now) {
    if (code == 10) p.bot->Start(now);
    if (code == 11 && p.id != 0 && IntField(line, "\"p\":", 0) == p.id) p.bot->KnockedOut(now);
    if (code == 14) {
      const int64_t lines = std::clamp<int64_t>(IntField(line, "\"l\":", 0), 0, 1 << 20);
      p.garbageIn += lines;
      p.bot->Receive(lines, now);
    }
  }

  void Gone(Player& p, std::string reason, int64_t now) {
    if (p.gone) return;
    p.goneReason = std::move(reason);
    p.goneAt = now;
    p.gone = true;
    epoll_ctl(ep_, EPOLL_CTL_DEL, p.fd, nullptr);
    // Closed, not just left unread: a peer that stops reading is what holds a server up. The
    // descriptor itself is released with the others at the end.
    shutdown(p.fd, SHUT_RDWR);
  }

  // Queues one line and writes what the socket takes, one send per line as a client does.
  void Send(Player& p, std::string_view line) {
    if (p.gone) return;
    if (InWindow(NowNs())) {
      ++p.sentLines;
      p.sentBytes += static_cast<int64_t>(line.size());
    }
    p.out.append(line);
    Flush(p);
  }

  void Flush(Player& p) {
    while (!p.out.empty()) {
      const ssize_t n = send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        p.out.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Gone(p, std::string("write failed: ") + std::strerror(errno), NowNs());
      return;
    }
    backlogMax_ = std::max<int64_t>(backlogMax_, static_cast<int64_t>(p.out.size()));
    const bool want = !p.out.empty();
    if (want != p.wantOut) {
      p.wantOut = want;
      epoll_event ev{};
      ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
      ev.data.ptr = &p;
      epoll_ctl(ep_, EPOLL_CTL_MOD, p.fd, &ev);
    }
  }

  void Read(Player& p, int64_t now) {
    char buf[64 * 1024];
    for (int round = 0; round < 8 && !p.gone; ++round) {
      const ssize_t n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return Gone(p, "closed by server", now);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return Gone(p, std::string("read failed: ") + std::strerror(errno), now);
      }
      // Like the client: every whole line, and the unfinished rest, is held to the limit,
      // and a refused line closes the connection.
      const std::size_t scanned = p.in.size();
      p.in.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t from = scanned;;) {
        const auto nl = p.in.find('\n', from);
        if (nl == std::string::npos) break;
        std::string_view line = std::string_view(p.in).substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLine) return Gone(p, "over-long line from server", now);
        Line(p, line, now);
        if (p.gone) return;
        start = from = nl + 1;
      }
      p.in.erase(0, start);
      if (p.in.size() > kMaxLine + 1) return Gone(p, "over-long line from server", now);
    }
  }

  void Line(Player& p, std::string_view line, int64_t now) {
    const int64_t code = CommandCode(line);
    const bool window = InWindow(now);
    const auto bytes = static_cast<int64_t>(line.size() + 1);
    if (code == 12) {
      p.matrixLineMax = std::max(p.matrixLineMax, bytes);
      if (window) {
        ++p.matrixLines;
        p.matrixBytes += bytes;
      }
      if (p.observer) p.observer->Line(line, window);
      // A large game's pass comes as several lines, each with the next players by ID: a line
      // that starts again at a lower ID begins the next pass, and only those are timed.
      const int64_t first = FirstMatrixID(line);
      const bool next = p.lastMatrix == 0 || first <= p.lastFirstID;
      p.lastFirstID = first;
      if (!next) return;
      if (window) {
        if (p.lastMatrix >= gWindowStart.load(std::memory_order_relaxed)) {
          p.intervalsUs.push_back(static_cast<int32_t>((now - p.lastMatrix) / 1000));
          if (now - p.lastMatrix > gLongGap) p.longGaps.push_back({now, now - p.lastMatrix});
        }
      }
      p.lastMatrix = now;
      return;
    }
    p.otherLineMax = std::max(p.otherLineMax, bytes);
    if (window) {
      ++p.otherLines;
      p.otherBytes += bytes;
    }
    if (p.bot) BotHears(p, code, line, now);
    switch (code) {
      case 2: {  // ping: the connection answers with the same text
        std::string pong = "{\"cmd\":3,\"Data\":{\"m\":\"";
        pong += TextField(line, "\"m\":\"");
        pong += "\"}}\n";
        Send(p, pong);
        break;
      }
      case 7:  // the join acknowledgement carries the ID; a reset notice carries none
        if (p.id == 0) {
          const int64_t id = IntField(line, "\"p\":", 0);
          if (id > 0) p.id = id;
        }
        break;
      case 10:  // a match starts: report the playfield from now on
        if (!p.started) {
          p.started = true;
          p.nextMatrix = now + Random(p, 0, kMatrixPeriod);
          p.nextGarbage = now + Random(p, 5, 20) * kSec;
          p.nextChat = now + Random(p, 5, 40) * kSec;
        }
        break;
      case 11:
        if (p.id != 0 && IntField(line, "\"p\":", 0) == p.id) ++p.knockedOut;
        break;
      case 1: {
        const int64_t who = IntField(line, "\"p\":", 0);
        if (who == 0 || who == p.id) {
          Gone(p, "disconnected by server: " + std::string(TextField(line, "\"m\":\"")), now);
        }
        break;
      }
      case 5:
        if (p.id == 0 && TextField(line, "\"m\":\"").starts_with("Failed to join")) {
          p.refused = true;
          Gone(p, "join refused: " + std::string(TextField(line, "\"m\":\"")), now);
        }
        break;
      default:
        break;
    }
  }

  int ep_ = -1, wake_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Player*> incoming_;
  std::vector<Player*> players_;
  std::vector<int32_t> lateUs_;
  int64_t overLimit_ = 0;
  int64_t backlogMax_ = 0;
};

// Connects to a path (unix) or host:port (TCP), as the programs read addresses.
// The server admits a limited number of connections per source address, and every address of
// 127/8 is this machine: over IPv4 loopback, player i connects from 127.1.x.y, 60 players an
// address (slot -1, the listing connection, from an address of its own).
constexpr int kPerSource = 60;

void BindSource(int fd, const addrinfo* ai, int slot) {
  if (ai->ai_family != AF_INET) return;
  const auto* to = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
  if ((ntohl(to->sin_addr.s_addr) >> 24) != 127) return;
  BindLoopbackSource(fd, 1, static_cast<uint32_t>(slot + 1) / kPerSource);
}

int Dial(const std::string& address, std::string& error, int slot = -1) {
  if (address.find_first_of("/\\") != std::string::npos) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address.size() >= sizeof sa.sun_path) {
      error = "socket path too long";
      return -1;
    }
    std::memcpy(sa.sun_path, address.c_str(), address.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      error = std::strerror(errno);
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  std::string host = address, port = "1984";
  if (const auto colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  if (host.empty()) host = "127.0.0.1";
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0) BindSource(fd, ai, slot);
    if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd >= 0) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Asks the lobby for its games on a connection of its own and gives name -> ID.
std::map<std::string, int64_t> ListGames(const std::string& address) {
  std::map<std::string, int64_t> ids;
  std::string error;
  const int fd = Dial(address, error);
  if (fd < 0) {
    std::fprintf(stderr, "listing: failed to connect: %s\n", error.c_str());
    return ids;
  }
  timeval tv{8, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request = "{\"cmd\":16,\"Data\":{}}\n";
  [[maybe_unused]] auto w = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[65536];
  for (;;) {
    const auto nl = in.find('\n');
    if (nl != std::string::npos) {
      const std::string_view line = std::string_view(in).substr(0, nl);
      if (CommandCode(line) == 16) {
        for (auto at = line.find("{\"ID\":"); at != std::string_view::npos;
             at = line.find("{\"ID\":", at + 1)) {
          const int64_t id = ParseInt(line, at + 6);
          const auto end = line.find('}', at);
          const auto entry = line.substr(at, end - at);
          ids[std::string(TextField(entry, "\"n\":\""))] = id;
        }
        break;
      }
      in.erase(0, nl + 1);
      continue;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      std::fprintf(stderr, "listing: no answer from the server\n");
      break;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ids;
}

struct Run {
  Options opt;
  std::vector<std::unique_ptr<Player>> players;
  std::vector<std::unique_ptr<Worker>> workers;
  int64_t dialFailures = 0;

  int Games() const { return (opt.players + opt.perGame - 1) / opt.perGame; }

  // The lobby's listing holds only what fits in one line (about 1,400 games), ordered by
  // players, then name. Games are created in batches of kListBatch and listed after each: a
  // batch's number counts down in the name, so among the one-player games waiting for their
  // joiners the newest batch sorts first and is listed whole.
  static constexpr int kListBatch = 1000;
  std::string GameName(int g) const {
    return "load-" + std::to_string(getpid() % 100000) + "-" + std::to_string(99 - g / kListBatch) + "-" +
           std::to_string(g);
  }

  int64_t Unsettled(const std::vector<Player*>& ps) const {
    int64_t n = 0;
    for (Player* p : ps) n += p->fd >= 0 && p->id == 0 && !p->gone;
    return n;
  }

  // Connects the players, at most maxPending of them between connect and placement.
  void Connect(const std::vector<Player*>& ps) {
    std::string error;
    for (Player* p : ps) {
      const int64_t until = NowNs() + 20 * kSec;
      while (Unsettled(ps) >= opt.maxPending && NowNs() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      p->fd = Dial(opt.address, error, p->index);
      if (p->fd < 0) {
        if (++dialFailures <= 5) std::fprintf(stderr, "connect failed: %s\n", error.c_str());
        p->gone = true;
        continue;
      }
      fcntl(p->fd, F_SETFL, fcntl(p->fd, F_GETFL) | O_NONBLOCK);
      workers[static_cast<std::size_t>(p->index) % workers.size()]->Adopt(p);
    }
    const int64_t until = NowNs() + 30 * kSec;
    while (Unsettled(ps) > 0 && NowNs() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Ramp() {
    const int k = opt.perGame;
    std::vector<Player*> creators, joiners;
    for (int i = 0; i < opt.players; ++i) {
      auto p = std::make_unique<Player>();
      p->index = i;
      p->game = i / k;
      p->slot = i % k;
      p->name = "ld" + std::to_string(i);
      if (i == 0) p->observer = std::make_unique<Observer>();
      if (opt.bots) p->bot = std::make_unique<BotPlay>(*opt.bots, static_cast<uint64_t>(i) + 1);
      (p->slot == 0 ? creators : joiners).push_back(p.get());
      players.push_back(std::move(p));
    }
    for (Player* p : creators) {
      p->joinLine = "{\"cmd\":7,\"Data\":{" + JoinVersion(opt) + "\"n\":\"" + p->name + "\",\"l\":{\"ID\":0,\"n\":\"" +
                    GameName(p->game) + "\",\"pl\":" + std::to_string(k) + "}}}\n";
    }
    std::map<std::string, int64_t> ids;
    for (std::size_t from = 0; from < creators.size(); from += kListBatch) {
      const std::size_t to = std::min(creators.size(), from + kListBatch);
      Connect({creators.begin() + static_cast<std::ptrdiff_t>(from), creators.begin() + static_cast<std::ptrdiff_t>(to)});
      if (joiners.empty()) continue;
      ids.merge(ListGames(opt.address));
    }
    if (joiners.empty()) return;
    std::vector<Player*> placed;
    for (Player* p : joiners) {
      const auto it = ids.find(GameName(p->game));
      if (it == ids.end()) {
        p->goneReason = "game not listed";
        p->gone = true;
        continue;
      }
      p->joinLine = "{\"cmd\":7,\"Data\":{" + JoinVersion(opt) + "\"n\":\"" + p->name + "\",\"g\":" +
                    std::to_string(it->second) + ",\"l\":{\"ID\":0}}}\n";
      placed.push_back(p);
    }
    Connect(placed);
  }
};

void Usage() {
  std::fprintf(stderr,
               "usage: brikal-load --address ADDR [--players N] [--per-game K] [--seconds S]\n"
               "       [--warmup S] [--threads T] [--server-pid PID] [--profile-signal SIG]\n"
               "       [--long-gap MS] [--read-tick MS] [--delta]\n"
               "       [--bots [--bot-level easy|normal|hard]]\n");
  std::exit(2);
}

// Reads the options; exits through Usage on a bad one.
void ParseOptions(int argc, char** argv, Options& o) {
  Args args(argc, argv);
  o.address = args.Text("address", "");
  if (o.address.empty() || args.Has("help")) Usage();
  o.players = static_cast<int>(args.Number("players", 100));
  o.perGame = static_cast<int>(args.Number("per-game", 4));
  o.seconds = args.Number("seconds", 60);
  o.warmup = args.Number("warmup", 4);
  o.threads = static_cast<int>(args.Number("threads", 0));
  o.serverPid = static_cast<int>(args.Number("server-pid", 0));
  o.profileSignal = static_cast<int>(args.Number("profile-signal", 0));
  gLongGap = static_cast<int64_t>(args.Number("long-gap", 1200) * kMs);
  gReadTick = static_cast<int64_t>(args.Number("read-tick", 0) * kMs);
  o.delta = args.Has("delta");
  if (o.players < 1 || o.perGame < 1 || o.seconds <= 0 || o.players > 100000 || gReadTick < 0) Usage();
  if (o.threads <= 0) o.threads = std::clamp(o.players / 500, 1, 4);
  if (args.Has("bots")) {
    o.bots = bot::ParseLevel(args.Text("bot-level", "normal"));
    if (!o.bots) Usage();
  }
}

// What the measuring window saw of the server and of the generator itself.
struct Window {
  int64_t t0 = 0, t1 = 0;
  double seconds = 0, scanSeconds = 0, genCpuMax = 0;
  ProcSample s0, s1;
  int64_t switches0 = 0, switches1 = 0, rssPeak = 0, threadsPeak = 0;
};

Window MeasureWindow(Run& run) {
  const Options& o = run.opt;
  Window w;
  std::vector<int64_t> cpu0;
  for (auto& worker : run.workers) cpu0.push_back(worker->CpuNs());
  const int64_t scan0 = NowNs();
  w.switches0 = o.serverPid ? ContextSwitches(o.serverPid) : 0;
  w.scanSeconds = static_cast<double>(NowNs() - scan0) / kSec;
  w.s0 = o.serverPid ? ReadProc(o.serverPid) : ProcSample{};
  if (o.serverPid && o.profileSignal) kill(o.serverPid, o.profileSignal);
  w.t0 = NowNs();
  gWindowStart = w.t0;
  const int64_t windowEnd = w.t0 + static_cast<int64_t>(o.seconds * kSec);
  while (NowNs() < windowEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::clamp<int64_t>((windowEnd - NowNs()) / kMs, 1, 1000)));
    if (o.serverPid) {
      const ProcSample s = ReadProc(o.serverPid);
      w.rssPeak = std::max(w.rssPeak, s.rssKiB);
      w.threadsPeak = std::max(w.threadsPeak, s.threads);
    }
  }
  w.t1 = NowNs();
  gWindowEnd = w.t1;
  w.s1 = o.serverPid ? ReadProc(o.serverPid) : ProcSample{};
  w.switches1 = o.serverPid ? ContextSwitches(o.serverPid) : 0;
  if (o.serverPid && o.profileSignal) kill(o.serverPid, o.profileSignal);
  w.seconds = static_cast<double>(w.t1 - w.t0) / kSec;
  for (std::size_t i = 0; i < run.workers.size(); ++i) {
    w.genCpuMax = std::max(w.genCpuMax, static_cast<double>(run.workers[i]->CpuNs() - cpu0[i]) / kSec / w.seconds);
  }
  for (auto& worker : run.workers) worker->Stop();
  return w;
}

// The players' and workers' figures added up.
struct Totals {
  std::vector<int32_t> intervals, late;
  int64_t gone = 0, goneInWindow = 0, refused = 0, stalled = 0, knocked = 0;
  int64_t mLines = 0, mBytes = 0, oLines = 0, oBytes = 0, backlog = 0, over = 0;
  int64_t mMax = 0, oMax = 0, sLines = 0, sBytes = 0;
  std::map<std::string, int> reasons;
  std::vector<std::pair<int64_t, int64_t>> gaps;  // (length, end)
};

Totals Gather(Run& run, const Window& w) {
  Totals t;
  for (auto& p : run.players) {
    for (const auto& [end, length] : p->longGaps) t.gaps.push_back({length, end});
    t.intervals.insert(t.intervals.end(), p->intervalsUs.begin(), p->intervalsUs.end());
    t.mLines += p->matrixLines;
    t.mBytes += p->matrixBytes;
    t.oLines += p->otherLines;
    t.oBytes += p->otherBytes;
    t.sLines += p->sentLines;
    t.sBytes += p->sentBytes;
    t.knocked += p->knockedOut;
    t.mMax = std::max(t.mMax, p->matrixLineMax);
    t.oMax = std::max(t.oMax, p->otherLineMax);
    if (p->gone) {
      ++t.gone;
      t.goneInWindow += p->goneAt >= w.t0 && p->goneAt <= w.t1;
      t.refused += p->refused.load();
      ++t.reasons[p->goneReason.empty() ? "not connected" : p->goneReason];
    } else if (p->started && p->lastMatrix < w.t1 - 2 * kSec) {
      ++t.stalled;  // in a started match, yet no playfields for the last 2 seconds
    }
    if (p->fd >= 0) close(p->fd);
  }
  for (auto& worker : run.workers) {
    t.late.insert(t.late.end(), worker->LatenessUs().begin(), worker->LatenessUs().end());
    t.backlog = std::max(t.backlog, worker->OutputBacklogMax());
    t.over += worker->OverLimit();
  }
  std::sort(t.intervals.begin(), t.intervals.end());
  std::sort(t.late.begin(), t.late.end());
  return t;
}

// The reasons players went, when the long gaps ended and the generator's own health.
void PrintDiagnostics(const Totals& t, const Window& w) {
  for (const auto& [reason, n] : t.reasons) std::fprintf(stderr, "  %d x %s\n", n, reason.c_str());
  if (!t.gaps.empty()) {
    // When the long gaps ended, as seconds into the window, by the second: a burst at one
    // moment is a stall of the whole server, scattered ones are single games or players.
    std::map<int64_t, int64_t> bySecond;
    for (const auto& [length, end] : t.gaps) ++bySecond[(end - w.t0) / kSec];
    std::fprintf(stderr, "%zu gaps over %lld ms; ended at second (count):", t.gaps.size(),
                 static_cast<long long>(gLongGap / kMs));
    for (const auto& [second, n] : bySecond) std::fprintf(stderr, " %lld(%lld)", static_cast<long long>(second), static_cast<long long>(n));
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "context-switch scan took %.2f s before the window\n", w.scanSeconds);
}

// Bot mode: how the bots played over the whole run, from the first match on.
void PrintBotFigures(const Run& run, double seconds) {
  BotPlay::Counts sum;
  std::vector<int32_t> search;
  int64_t received = 0;
  const int64_t now = NowNs();
  for (const auto& p : run.players) {
    if (!p->bot) continue;
    const BotPlay::Counts c = p->bot->Totals(now);
    sum.pieces += c.pieces;
    sum.rows += c.rows;
    sum.sent += c.sent;
    sum.toppedOut += c.toppedOut;
    sum.piecesToppedOut += c.piecesToppedOut;
    sum.playNs += c.playNs;
    received += p->garbageIn;
    search.insert(search.end(), p->bot->SearchNs().begin(), p->bot->SearchNs().end());
  }
  std::sort(search.begin(), search.end());
  const double minutes = static_cast<double>(sum.playNs) / kSec / 60;
  const auto per = [](int64_t a, double b) { return b > 0 ? static_cast<double>(a) / b : 0.0; };
  std::printf("bots (%.0f s): %lld pieces, %.1f a minute in play; %.1f rows per 100 pieces; garbage sent %lld, "
              "received %lld; %lld top-outs, %.0f pieces before topping out; search per piece us: p50 %.1f p99 %.1f\n",
              seconds, static_cast<long long>(sum.pieces), per(sum.pieces, minutes),
              100 * per(sum.rows, static_cast<double>(sum.pieces)), static_cast<long long>(sum.sent),
              static_cast<long long>(received), static_cast<long long>(sum.toppedOut),
              per(sum.piecesToppedOut, static_cast<double>(sum.toppedOut)), Percentile(search, 0.5) / 1000,
              Percentile(search, 0.99) / 1000);
}

void PrintReport(Run& run, const Totals& t, const Window& w, double rampSeconds, int64_t joined) {
  const Options& o = run.opt;
  const double window = w.seconds;
  const double lateP99 = Percentile(t.late, 0.99) / 1000;
  const bool behind = lateP99 > static_cast<double>(kLateLimit) / kMs || w.genCpuMax > 0.7;
  if (behind) {
    std::fprintf(stderr, "WARNING: the generator fell behind (send lateness p99 %.1f ms, busiest "
                 "thread %.0f%% of a core): use more --threads\n", lateP99, w.genCpuMax * 100);
  }
  const double serverCpu = w.s0.ok && w.s1.ok ? TicksToSeconds(w.s1.cpuTicks - w.s0.cpuTicks) / window : -1;
  const std::vector<int32_t>& intervals = t.intervals;

  std::printf("players %d in %d games of %d, %.1f s window, ramp %.1f s, %d generator threads\n",
              o.players, run.Games(), o.perGame, window, rampSeconds, o.threads);
  std::printf("broadcast interval ms: p50 %.1f  p99 %.1f  max %.1f  (%zu intervals)\n",
              Percentile(intervals, 0.5) / 1000, Percentile(intervals, 0.99) / 1000,
              intervals.empty() ? 0.0 : intervals.back() / 1000.0, intervals.size());
  std::printf("disconnects %lld (in window %lld, joins refused %lld), stalled %lld, knocked out %lld\n",
              static_cast<long long>(t.gone), static_cast<long long>(t.goneInWindow),
              static_cast<long long>(t.refused), static_cast<long long>(t.stalled),
              static_cast<long long>(t.knocked));
  std::printf("RESULT players=%d per_game=%d games=%d window_s=%.2f ramp_s=%.2f joined=%lld "
              "disconnects=%lld disconnects_window=%lld stalled=%lld intervals=%zu "
              "p50_ms=%.1f p99_ms=%.1f max_ms=%.1f server_cpu=%.4f rss_kib=%lld "
              "rss_peak_kib=%lld hwm_kib=%lld threads=%lld threads_peak=%lld bytes_per_s=%.0f "
              "lines_per_s=%.1f matrix_lines_per_s=%.1f matrix_line_bytes=%.1f "
              "other_lines_per_s=%.1f other_line_bytes=%.1f gen_cpu_max=%.3f gen_late_p99_ms=%.1f "
              "gen_late_over=%lld gen_backlog_max=%lld gen_behind=%d switches_per_s=%.0f long_gaps=%zu "
              "matrix_line_max=%lld other_line_max=%lld sent_lines_per_s=%.1f sent_line_bytes=%.1f",
              o.players, o.perGame, run.Games(), window, rampSeconds, static_cast<long long>(joined),
              static_cast<long long>(t.gone), static_cast<long long>(t.goneInWindow),
              static_cast<long long>(t.stalled), intervals.size(), Percentile(intervals, 0.5) / 1000,
              Percentile(intervals, 0.99) / 1000, intervals.empty() ? 0.0 : intervals.back() / 1000.0,
              serverCpu, static_cast<long long>(w.s1.rssKiB), static_cast<long long>(std::max(w.rssPeak, w.s1.rssKiB)),
              static_cast<long long>(w.s1.hwmKiB), static_cast<long long>(w.s1.threads),
              static_cast<long long>(std::max(w.threadsPeak, w.s1.threads)),
              static_cast<double>(t.mBytes + t.oBytes) / window,
              static_cast<double>(t.mLines + t.oLines) / window, static_cast<double>(t.mLines) / window,
              t.mLines ? static_cast<double>(t.mBytes) / static_cast<double>(t.mLines) : 0.0,
              static_cast<double>(t.oLines) / window,
              t.oLines ? static_cast<double>(t.oBytes) / static_cast<double>(t.oLines) : 0.0, w.genCpuMax,
              lateP99, static_cast<long long>(t.over), static_cast<long long>(t.backlog), behind ? 1 : 0,
              static_cast<double>(w.switches1 - w.switches0) / window, t.gaps.size(), static_cast<long long>(t.mMax),
              static_cast<long long>(t.oMax), static_cast<double>(t.sLines) / window,
              t.sLines ? static_cast<double>(t.sBytes) / static_cast<double>(t.sLines) : 0.0);
}

// The end of the RESULT line: the form, and what the observer received against what changed.
void PrintObserved(const Run& run, const Window& w) {
  const Player* o = run.players.empty() ? nullptr : run.players.front().get();
  const double got = o ? static_cast<double>(o->matrixBytes + o->otherBytes) : 0;
  const double changed = o && o->observer ? static_cast<double>(o->observer->ChangedBytes()) : 0;
  std::printf(" delta=%d observer_bytes_per_s=%.0f changed_bytes_per_s=%.0f\n", run.opt.delta ? 1 : 0,
              got / w.seconds, changed / w.seconds);
}

int Main(int argc, char** argv) {
  Run run;
  Options& o = run.opt;
  ParseOptions(argc, argv, o);
  if (!RaiseFileLimit(static_cast<rlim_t>(o.players) + 64)) {
    std::fprintf(stderr, "cannot raise the open-file limit to %d\n", o.players + 64);
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);

  for (int i = 0; i < o.threads; ++i) run.workers.push_back(std::make_unique<Worker>());
  for (auto& w : run.workers) w->Start();

  const int64_t rampStart = NowNs();
  run.Ramp();
  const double rampSeconds = static_cast<double>(NowNs() - rampStart) / kSec;
  int64_t joined = 0;
  for (auto& p : run.players) joined += p->id != 0;
  std::fprintf(stderr, "%lld of %d players placed in %.1f s\n", static_cast<long long>(joined),
               o.players, rampSeconds);

  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));
  const Window w = MeasureWindow(run);
  const Totals t = Gather(run, w);
  PrintDiagnostics(t, w);
  if (o.bots) PrintBotFigures(run, static_cast<double>(NowNs() - rampStart) / kSec);
  PrintReport(run, t, w, rampSeconds, joined);
  PrintObserved(run, w);
  return 0;
}

}  // namespace
}  // namespace brikal::load

int main(int argc, char** argv) { return brikal::load::Main(argc, argv); }
