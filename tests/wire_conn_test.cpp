// Connections over real sockets: local sockets in a temporary directory and TCP on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/chan.h"
#include "base/eventually.h"
#include "wire/codec.h"
#include "net/conn.h"
#include "net/conn_inbox.h"
#include "net/event_loop.h"
#include "wire/test_util.h"
#include "mino/matrix.h"
#include "shared_test_util.h"

namespace brikal::game {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 10s;  // generous upper bound for anything a test waits for

// Deadlines a test can wait out; no pings unless a test asks for them.
net::Timing ShortTiming() {
  net::Timing t = test::FastTiming().server.conn;
  t.readDeadline = 300ms;
  t.writeDeadline = 2s;
  return t;
}

int ListenUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  return fd;
}

int ListenTCP(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// The far end of a connection, driven byte by byte by the test.
struct RawPeer {
  int fd = -1;
  std::string buf;
  explicit RawPeer(int f) : fd(f) {}
  ~RawPeer() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void Send(std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Reads until the peer closes or kPatience passes; false on time-out.
  bool ReadToEnd() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char tmp[4096];
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return true;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    return false;
  }
  // The next line, line feed included; empty on end or time-out.
  std::string ReadLine() {
    const auto deadline = Clock::now() + kPatience;
    while (buf.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char tmp[4096];
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    const std::size_t lf = buf.find('\n');
    if (lf == std::string::npos) return "";
    std::string line = buf.substr(0, lf + 1);
    buf.erase(0, lf + 1);
    return line;
  }
};

// A Conn dialled by Connect over a local socket, what it receives (unless the test sets a
// handler of its own), and the raw accepted end.
struct UnixPair {
  net::EventLoops loops;  // first: they outlive the connections
  test::TempDir dir{"brikal-wire"};
  std::string path = dir.path + "/g.sock";
  int listener = ListenUnix(path);
  net::ConnPtr conn;
  std::shared_ptr<net::Inbox> in;
  std::unique_ptr<RawPeer> peer;
  explicit UnixPair(const net::Timing& t = ShortTiming(), bool inbox = true) {
    auto c = net::Connect(path, loops, t);
    EXPECT_TRUE(c.ok()) << c.error().message;
    if (c.ok()) conn = c.value();
    if (conn && inbox) in = net::OpenInbox(conn);
    peer = std::make_unique<RawPeer>(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  }
  ~UnixPair() { ::close(listener); }
};

wire::CommandPtr Message(const std::string& text) {
  auto m = std::make_shared<wire::GameCommandMessage>();
  m->Message = text;
  return m;
}

std::string MessageLine(const std::string& text) { return wire::Encode(*Message(text)); }

// Everything the inbox receives until it ends; fails the test if it does not end in time.
std::vector<wire::CommandPtr> DrainUntilEnd(net::Inbox& in) {
  std::vector<wire::CommandPtr> got;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    auto cmd = in.RecvUntil(deadline);
    if (!cmd) break;
    got.push_back(*cmd);
  }
  EXPECT_TRUE(in.Closed()) << "the inbox did not end";
  return got;
}

TEST(Conn, AnswersPingItselfWithoutSource) {
  UnixPair p;
  ASSERT_TRUE(p.conn);
  p.conn->SetPlayer(5);
  p.peer->Send("{\"cmd\":2,\"Data\":{\"m\":\"x1\"}}\n");
  EXPECT_EQ(p.peer->ReadLine(), "{\"cmd\":3,\"Data\":{\"m\":\"x1\"}}\n");
  EXPECT_EQ(p.in->Size(), 0u);
}

// Whether a line arrives within wait.
bool Arrives(RawPeer& peer, std::chrono::milliseconds wait) {
  pollfd p{peer.fd, POLLIN, 0};
  return !peer.buf.empty() || ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

TEST(Conn, KeepsKeepAliveAnswersBackForTheNextLine) {
  net::Timing t = ShortTiming();  // keep-alive an hour: an answer would wait half an hour alone
  t.readDeadline = kPatience;
  UnixPair p(t);
  ASSERT_TRUE(p.conn);
  const struct {
    std::string message;
    bool kept;
  } cases[] = {
      {"a1734567890123456789", true},  {"a7", true},
      {"m1734567890123456789", false},  // a latency probe is timed by its sender
      {"a12x", false},                  {"a" + std::string(30, '1'), false},
  };
  for (const auto& c : cases) {
    p.peer->Send("{\"cmd\":2,\"Data\":{\"m\":\"" + c.message + "\"}}\n");
    const std::string pong = "{\"cmd\":3,\"Data\":{\"m\":\"" + c.message + "\"}}\n";
    EXPECT_EQ(Arrives(*p.peer, 300ms), !c.kept) << c.message;
    if (c.kept) p.conn->Write(Message("next"));
    EXPECT_EQ(p.peer->ReadLine(), pong);
    if (c.kept) {
      EXPECT_EQ(p.peer->ReadLine(), MessageLine("next"));
    }
  }
}

TEST(Conn, KeptBackLinesLeaveOnTheirOwnWithinTheHold) {
  net::Timing t = ShortTiming();
  t.keepAlive = 40ms;  // its own pings are kept back too, at most half the period here
  UnixPair p(t);
  ASSERT_TRUE(p.conn);
  p.peer->Send("{\"cmd\":2,\"Data\":{\"m\":\"a5\"}}\n");
  // Six lines with nothing else written: the answer among the connection's own pings.
  const std::string pong = "{\"cmd\":3,\"Data\":{\"m\":\"a5\"}}\n";
  int pongs = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string line = p.peer->ReadLine();
    pongs += line == pong;
    EXPECT_TRUE(line == pong || line.rfind("{\"cmd\":2,\"Data\":{\"m\":\"a", 0) == 0) << line;
  }
  EXPECT_EQ(pongs, 1);
}

// A stream written every 100 microseconds for 2,000 writes: a loop that looked for every
// write would run its callback about 2,000 times; a busy loop takes a millisecond's worth of
// writes at each look. Once the writes stop, a lone one is still served.
TEST(EventLoop, ABusyLoopServesManyEventsPerLook) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
  std::atomic<int> looks{0}, bytes{0};
  net::EventLoops loops;
  net::EventLoop& loop = *loops.Pick();
  uint64_t key = 0;
  ASSERT_TRUE(loop.Add(fds[0], [&](uint32_t) {
    ++looks;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fds[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) bytes += static_cast<int>(n);
  }, key));
  constexpr int kWrites = 2000;
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_EQ(::send(fds[1], "x", 1, MSG_NOSIGNAL), 1);
    // Spinning, not sleeping: a sleep can last far longer than asked on a loaded machine.
    for (const auto until = Clock::now() + 100us; Clock::now() < until;) {
    }
  }
  EXPECT_TRUE(Eventually([&] { return bytes == kWrites; }, kPatience));
  EXPECT_LT(looks.load(), kWrites / 4);
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(::send(fds[1], "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_TRUE(Eventually([&] { return bytes == kWrites + 1; }, kPatience));
  loop.Remove(key, fds[0]);
  std::atomic<bool> passed{false};  // the loop is past any callback of the stream
  loop.Post([&] { passed = true; });
  EXPECT_TRUE(Eventually([&] { return passed.load(); }, kPatience));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Conn, SendsKeepAlivePings) {
  net::Timing t = ShortTiming();
  t.keepAlive = 20ms;
  UnixPair p(t);
  ASSERT_TRUE(p.conn);
  const std::string line = p.peer->ReadLine();
  const std::string head = "{\"cmd\":2,\"Data\":{\"m\":\"a";
  ASSERT_EQ(line.substr(0, head.size()), head) << line;
  const std::string digits = line.substr(head.size(), line.size() - head.size() - 4);
  EXPECT_EQ(line.substr(line.size() - 4), "\"}}\n");
  EXPECT_GT(std::stoll(digits), 1'700'000'000'000'000'000);  // nanoseconds since the epoch
}

TEST(Conn, DeliversStampedCommandsAndWritesOverTCP) {
  net::EventLoops loops;
  int port = 0;
  const int listener = ListenTCP(port);
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  RawPeer peer(raw);
  auto c = net::Conn::NewServerConn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), loops, ShortTiming());
  ::close(listener);
  ASSERT_TRUE(c.ok()) << c.error().message;
  net::ConnPtr conn = c.value();
  conn->SetPlayer(7);
  const auto in = net::OpenInbox(conn);

  peer.Send("{\"cmd\":5,\"Data\":{\"sp\":9,\"m\":\"hi\"}}\r\n");
  auto got = in->RecvFor(kPatience);
  ASSERT_TRUE(got);
  const auto* m = wire::As<wire::GameCommandMessage>(**got);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->SourcePlayer, 7);
  EXPECT_EQ(m->Message, "hi");

  conn->Write(Message("back"));
  EXPECT_EQ(peer.ReadLine(), MessageLine("back"));
}

TEST(Conn, DropsSilentPeerButKeepsOneThatPings) {
  // A pair of connections that only exchange keep-alive pings.
  net::Timing pinging = ShortTiming();
  pinging.keepAlive = 50ms;
  UnixPair alive(pinging);
  ASSERT_TRUE(alive.conn);
  auto other = net::Conn::NewServerConn(::dup(alive.peer->fd), alive.loops, pinging);
  ASSERT_TRUE(other.ok());
  alive.peer->Close();

  // Their Pongs are delivered; someone has to take them.
  std::thread drainAlive([in = alive.in] { DrainUntilEnd(*in); });
  std::thread drainOther([in = net::OpenInbox(other.value())] { DrainUntilEnd(*in); });

  // A peer that sends only lines without a record: they do not extend the deadline.
  UnixPair silent;
  ASSERT_TRUE(silent.conn);
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    while (!stop) {
      silent.peer->Send("{\"cmd\":6,\"Data\":{}}\n");
      std::this_thread::sleep_for(50ms);
    }
  });
  testing::internal::CaptureStderr();
  EXPECT_TRUE(DrainUntilEnd(*silent.in).empty());
  stop = true;
  noise.join();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(silent.conn->Terminated());

  // The silent connection lived past its read deadline; the pinging ones were made earlier.
  EXPECT_FALSE(alive.conn->Terminated());
  EXPECT_FALSE(other.value()->Terminated());
  alive.conn->Close();
  other.value()->Close();
  drainAlive.join();
  drainOther.join();
}

// Faults of the peer's input go to the fault log, never to standard error: the first at once,
// escaped and cut short, the next ones counted into the report after the interval.
TEST(Conn, ReportsCodesWithoutRecordAtMostOncePerInterval) {
  net::Timing t = ShortTiming();
  t.faultLog = 500ms;
  t.readDeadline = 10s;  // the peer is quiet between its lines
  UnixPair p(t);
  ASSERT_TRUE(p.conn);
  // Shared with the callback: the loop thread may still report while the test's locals go.
  auto reportsPtr = std::make_shared<Chan<std::string>>(16);
  Chan<std::string>& reports = *reportsPtr;
  p.conn->SetFaultLog([reportsPtr](const std::string& line) { reportsPtr->TrySend(line); });
  testing::internal::CaptureStderr();
  p.peer->Send("{\"cmd\":-1,\"Data\":{\"m\":\"\xc2\x9b" "2J\x7f\"}}\n{\"cmd\":6,\"Data\":{}}\n");
  p.peer->Send("{\"cmd\":17,\"Data\":{\"m\":\"" + std::string(5000, 'x') + "\"}}\n");
  p.peer->Send(MessageLine("after"));
  auto got = p.in->RecvFor(kPatience);
  ASSERT_TRUE(got);
  EXPECT_EQ(wire::AsOrFail<wire::GameCommandMessage>(**got).Message, "after");
  EXPECT_EQ(reports.RecvFor(kPatience), "unknown command {\"cmd\":-1,\"Data\":{\"m\":\"\\u009b2J\\x7f\"}}");
  // Within the interval: counted, not reported.
  std::this_thread::sleep_for(600ms);
  p.peer->Send("{\"cmd\":18,\"Data\":{}}\n");
  const auto later = reports.RecvFor(kPatience);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, "unknown command {\"cmd\":18,\"Data\":{}} (2 more not logged)");
  p.peer->Send("{\"cmd\":17,\"Data\":{\"m\":\"" + std::string(5000, 'x') + "\"}}\n");
  std::this_thread::sleep_for(600ms);
  p.peer->Send("{\"cmd\":17,\"Data\":{\"m\":\"" + std::string(5000, 'y') + "\"}}\n");
  const auto cut = reports.RecvFor(kPatience);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, "unknown command {\"cmd\":17,\"Data\":{\"m\":\"" + std::string(200 - 23, 'y') + "... (1 more not logged)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(p.conn->Terminated());
}

TEST(Conn, WriteAfterCloseSendsNothing) {
  UnixPair p;
  ASSERT_TRUE(p.conn);
  p.conn->Close();
  p.conn->Write(Message("late"));
  p.conn->Close();
  EXPECT_TRUE(p.conn->Terminated());
  ASSERT_TRUE(p.peer->ReadToEnd());
  EXPECT_EQ(p.peer->buf, "");
  EXPECT_TRUE(DrainUntilEnd(*p.in).empty());
}

TEST(Conn, CommandsQueuedBeforeCloseAreNeverWritten) {
  UnixPair p;
  ASSERT_TRUE(p.conn);
  // The peer reads nothing, so once its stream is full the lines wait in the queue.
  const std::string big(60000, 'b');
  for (int i = 0; i < 100 && p.conn->QueuedBytes() == 0; ++i) p.conn->Write(Message(big));
  ASSERT_GT(p.conn->QueuedBytes(), 0u);
  for (int i = 0; i < 5; ++i) p.conn->Write(Message("queued"));
  p.conn->Close();
  ASSERT_TRUE(p.peer->ReadToEnd());
  EXPECT_THAT(p.peer->buf, Not(HasSubstr("queued")));
  DrainUntilEnd(*p.in);
}

TEST(Conn, DeliversWhatArrivedThenEnds) {
  for (const bool peerCloses : {false, true}) {
    SCOPED_TRACE(peerCloses ? "peer closes" : "local close");
    UnixPair p;
    ASSERT_TRUE(p.conn);
    p.peer->Send(MessageLine("1") + MessageLine("2") + MessageLine("3"));
    if (peerCloses) {
      p.peer->Close();
    } else {
      const auto deadline = Clock::now() + kPatience;
      while (p.in->Size() < 3 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
      p.conn->Close();
    }
    const auto got = DrainUntilEnd(*p.in);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(wire::AsOrFail<wire::GameCommandMessage>(*got[i]).Message, std::to_string(i + 1));
    }
    EXPECT_TRUE(p.conn->Terminated());
  }
}

// Each piece is read as it comes (a short read ends a round of reading): the rest of a line
// and a line longer than one read must still be heard, and so must the close after them.
TEST(Conn, LinesInPiecesAndLongerThanOneReadArriveWhole) {
  const std::string big(40 * 1024, 'y');
  UnixPair p;
  ASSERT_TRUE(p.conn);
  const std::string first = MessageLine("pieces");
  for (std::size_t at = 0; at < first.size(); at += 5) {
    p.peer->Send(first.substr(at, 5));
    std::this_thread::sleep_for(1ms);  // lets the connection read each piece on its own
  }
  p.peer->Send(MessageLine(big));
  p.peer->Send(MessageLine("last"));
  p.peer->Close();
  const auto got = DrainUntilEnd(*p.in);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(wire::AsOrFail<wire::GameCommandMessage>(*got[0]).Message, "pieces");
  EXPECT_EQ(wire::AsOrFail<wire::GameCommandMessage>(*got[1]).Message, big);
  EXPECT_EQ(wire::AsOrFail<wire::GameCommandMessage>(*got[2]).Message, "last");
}

TEST(Conn, BadLinesClose) {
  const std::string longest = [] {
    std::string line = MessageLine("a");
    line.insert(line.size() - 4, wire::kMaxLineLength - (line.size() - 1), 'x');  // into the text
    return line;
  }();
  ASSERT_EQ(longest.size(), wire::kMaxLineLength + 1);
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"over-long", std::string(wire::kMaxLineLength + 1, 'x') + "\n"},
      {"over-long record", longest.substr(0, longest.size() - 4) + "x\"}}\n"},
      {"not JSON", "hello\n"},
      {"empty", "\n"},
      {"fraction", "{\"cmd\":14,\"Data\":{\"l\":1.5}}\n"},
      {"bad ping", "{\"cmd\":2,\"Data\":{\"m\":5}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnixPair p;
    ASSERT_TRUE(p.conn);
    p.peer->Send(c.line + MessageLine("never"));
    EXPECT_TRUE(DrainUntilEnd(*p.in).empty());
  }
  // The longest line allowed is read, also with a carriage return before its line feed.
  UnixPair p;
  ASSERT_TRUE(p.conn);
  p.peer->Send(longest + longest.substr(0, longest.size() - 1) + "\r\n");
  for (int i = 0; i < 2; ++i) {
    auto got = p.in->RecvFor(kPatience);
    ASSERT_TRUE(got);
    EXPECT_EQ(wire::AsOrFail<wire::GameCommandMessage>(**got).Message.size(), wire::kMaxLineLength - std::strlen("{\"cmd\":5,\"Data\":{\"m\":\"\"}}"));
  }
}

TEST(Conn, ConnectGivesUpAfterItsAttempts) {
  net::EventLoops loops;
  test::TempDir dir{"brikal-wire"};
  const std::string path = dir.path + "/nobody.sock";
  net::Timing t = ShortTiming();
  const auto start = Clock::now();
  auto c = net::Connect(path, loops, t);
  ASSERT_FALSE(c.ok());
  EXPECT_GE(Clock::now() - start, 26 * t.dialRetry);  // 27 attempts, 26 waits between them
  EXPECT_EQ(c.error().message,
            "failed to connect to " + path + ": dial unix " + path + ": connect: No such file or directory");
  auto tcp = net::Connect("127.0.0.1:1", loops, [] {
    net::Timing one = ShortTiming();
    one.dialAttempts = 1;
    return one;
  }());
  ASSERT_FALSE(tcp.ok());
  EXPECT_EQ(tcp.error().message, "failed to connect to 127.0.0.1:1: dial tcp 127.0.0.1:1: connect: Connection refused");
}

// A handler takes every command in order, those sent before it was set first, then its end
// once; it runs on a loop thread, where a write to a stalled peer closes that peer instead
// of waiting for it.
TEST(Conn, HandlerTakesCommandsInOrderThenItsEnd) {
  UnixPair p(ShortTiming(), false);
  ASSERT_TRUE(p.conn);
  net::Timing patient = ShortTiming();
  patient.writeDeadline = 1h;  // only giving up at once lets the handler go on in time
  UnixPair stalled(patient);   // its peer never reads
  ASSERT_TRUE(stalled.conn);
  p.peer->Send(MessageLine("1") + MessageLine("2"));  // in the stream before the handler is set

  std::mutex mu;
  std::vector<std::string> got;
  int ends = 0;
  bool afterEnd = false;
  std::atomic<bool> wroteAll{false};
  const std::string big(60000, 'z');
  p.conn->SetHandler([&, s = stalled.conn](wire::CommandPtr c) {
    std::lock_guard lock(mu);
    if (!c) {
      ++ends;
      return;
    }
    if (ends > 0) afterEnd = true;
    got.push_back(wire::AsOrFail<wire::GameCommandMessage>(*c).Message);
    if (got.size() == 3) {
      for (int i = 0; i < 200 && !s->Terminated(); ++i) s->Write(Message(big));
      wroteAll = true;
    }
  });
  p.peer->Send(MessageLine("3") + MessageLine("4"));
  const auto until = [&](auto pred) {
    const auto end = Clock::now() + kPatience;
    while (Clock::now() < end) {
      {
        std::lock_guard lock(mu);
        if (pred()) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  ASSERT_TRUE(until([&] { return got.size() == 4; }));
  EXPECT_TRUE(wroteAll.load());
  EXPECT_TRUE(stalled.conn->Terminated());  // given up, not waited for
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4"}));
  p.peer->Close();
  ASSERT_TRUE(until([&] { return ends == 1; }));
  std::this_thread::sleep_for(20ms);  // a second end or a late command would show by now
  std::lock_guard lock(mu);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(afterEnd);
  EXPECT_TRUE(p.conn->Finished());
}

// A writer never waits for the peer: the lines wait in the queue and leave, all of them and
// in order, once the peer reads.
TEST(Conn, AFullStreamNeverHoldsUpTheWriter) {
  net::Timing t = ShortTiming();
  t.readDeadline = 1h;  // the peer only reads
  t.writeDeadline = 1h;
  UnixPair p(t);
  ASSERT_TRUE(p.conn);
  const std::string big(60000, 'q');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) p.conn->Write(Message(std::to_string(i) + big));
    done = true;
  });
  const auto deadline = Clock::now() + kPatience;
  while (!done && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(done.load()) << "the writer waited for a peer that does not read";
  EXPECT_GT(p.conn->QueuedBytes(), 0u);
  int lines = 0;
  for (; lines < 60; ++lines) {
    const std::string line = p.peer->ReadLine();
    if (line.empty()) break;
    const auto d = wire::Decode(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_EQ(d.status, wire::DecodeStatus::Record);
    EXPECT_EQ(wire::AsOrFail<wire::GameCommandMessage>(*d.record).Message, std::to_string(lines) + big);
  }
  writer.join();
  EXPECT_EQ(lines, 60);
  EXPECT_FALSE(p.conn->Terminated());
}

// Lines queued before CloseWhenWritten all reach the peer, then the stream ends; Close would
// have dropped those the kernel had not taken yet.
TEST(Conn, CloseWhenWrittenDeliversWhatWasQueuedFirst) {
  net::Timing t = ShortTiming();
  t.readDeadline = 1h;
  t.writeDeadline = 1h;
  UnixPair p(t);
  ASSERT_TRUE(p.conn);
  const std::string big(60000, 'q');
  for (int i = 0; i < 40; ++i) p.conn->Write(Message(std::to_string(i) + big));
  ASSERT_GT(p.conn->QueuedBytes(), 0u) << "the peer has not read: lines wait in the queue";
  p.conn->CloseWhenWritten();
  EXPECT_FALSE(p.conn->Terminated());
  int lines = 0;
  for (std::string line; !(line = p.peer->ReadLine()).empty(); ++lines) {
    const auto d = wire::Decode(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_EQ(d.status, wire::DecodeStatus::Record);
    EXPECT_EQ(wire::AsOrFail<wire::GameCommandMessage>(*d.record).Message, std::to_string(lines) + big);
  }
  EXPECT_EQ(lines, 40);
  EXPECT_TRUE(Eventually([&] { return p.conn->Terminated(); }));
}

// A peer that takes nothing for the write deadline is closed, and so is one whose queue passes
// the hard bound, at once; either is reported once.
TEST(Conn, APeerThatDoesNotReadIsClosedAtTheDeadlineOrTheHardBound) {
  const struct {
    const char* name;
    Duration deadline;
    const char* reason;
  } cases[] = {
      {"deadline", 300ms, "took nothing for the write deadline"},
      {"hard bound", 1h, "outgoing queue passed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Timing t = ShortTiming();
    t.readDeadline = 1h;
    t.writeDeadline = c.deadline;
    UnixPair p(t);
    ASSERT_TRUE(p.conn);
    std::mutex mu;
    std::vector<std::string> reasons;
    p.conn->SetOverflowLog([&](const std::string& why) {
      std::lock_guard lock(mu);
      reasons.push_back(why);
    });
    const std::string big(60000, 'h');
    // Enough to fill the stream; for the hard bound, twice what it allows.
    const int writes = c.deadline < 1s ? 20 : static_cast<int>(2 * net::kOutHardBytes / big.size());
    const auto start = Clock::now();
    for (int i = 0; i < writes && !p.conn->Terminated(); ++i) p.conn->Write(Message(big));
    const auto deadline = start + kPatience;
    while (!p.conn->Terminated() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(p.conn->Terminated());
    if (c.deadline < 1s) {
      EXPECT_GE(Clock::now() - start, c.deadline);
    }
    EXPECT_LE(p.conn->PeakQueuedBytes(), net::kOutHardBytes);
    DrainUntilEnd(*p.in);
    std::this_thread::sleep_for(20ms);  // a second report would show by now
    std::lock_guard lock(mu);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_THAT(reasons[0], StartsWith(c.reason));
  }
}

// Connections closed by either side or dropped by their peers while other tasks write and
// read: every task ends, nothing races, writes to vanished peers fail quietly.
TEST(ConnStress, CloseWhileWritingAndReading) {
  net::EventLoops loops;
  test::TempDir dir{"brikal-wire"};
  const std::string path = dir.path + "/s.sock";
  const int listener = ListenUnix(path);
  net::Timing t = ShortTiming();
  t.keepAlive = 5ms;
  t.readDeadline = 2s;
  constexpr int kPairs = 12;
  std::vector<net::ConnPtr> near, far;
  std::vector<std::shared_ptr<net::Inbox>> nearIn, farIn;
  std::vector<int> raw;  // peers of the last third: plain sockets dropped all at once
  for (int i = 0; i < kPairs; ++i) {
    auto c = net::Connect(path, loops, t);
    ASSERT_TRUE(c.ok());
    near.push_back(c.value());
    nearIn.push_back(net::OpenInbox(c.value()));
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (i < 2 * kPairs / 3) {
      auto s = net::Conn::NewServerConn(fd, loops, t);
      ASSERT_TRUE(s.ok());
      far.push_back(s.value());
      farIn.push_back(net::OpenInbox(s.value()));
    } else {
      raw.push_back(fd);
    }
  }
  ::close(listener);
  const std::string big(8000, 'b');
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < near.size(); ++k) {
    threads.emplace_back([c = near[k], &big] {
      for (int i = 0; i < 300 && !c->Terminated(); ++i) c->Write(Message(i % 10 == 0 ? big : "w"));
    });
    threads.emplace_back([in = nearIn[k]] { DrainUntilEnd(*in); });
  }
  for (std::size_t k = 0; k < far.size(); ++k) {
    threads.emplace_back([c = far[k]] {
      for (int i = 0; i < 300 && !c->Terminated(); ++i) c->Write(Message("f"));
    });
    threads.emplace_back([c = far[k], in = farIn[k]] {
      int n = 0;
      while (in->RecvFor(kPatience)) {
        if (++n == 50) c->Close();  // closing from a consumer while its own tasks run
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  for (int fd : raw) ::close(fd);
  for (std::size_t i = 0; i < near.size(); i += 2) near[i]->Close();
  for (auto& c : far) c->Close();
  for (std::size_t i = 1; i < near.size(); i += 2) near[i]->Close();
  for (auto& th : threads) th.join();
  for (auto& c : near) EXPECT_TRUE(c->Finished());
  near.clear();
  far.clear();  // destruction joins every task
}

}  // namespace
}  // namespace brikal::game
