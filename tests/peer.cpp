// The scripted peer's socket work, and the thread count of this process.
#include "peer.h"

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace brikal::test {

using Clock = std::chrono::steady_clock;

// sv[0] goes to the Conn and sv[1] becomes this peer's descriptor, which is why the failure path
// closes only sv[1] here. Null means that either the pair or the Conn could not be made.
std::unique_ptr<Peer> Peer::Pair(net::EventLoops& loops, const net::Timing& timing) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  auto conn = net::Conn::NewServerConn(sv[0], loops, timing);
  if (!conn.ok()) {
    ::close(sv[1]);
    return nullptr;
  }
  auto p = std::unique_ptr<Peer>(new Peer(sv[1]));
  p->conn_ = conn.value();
  // Read as a player's connection always is, so that pings are answered and a close is
  // seen; what arrives is dropped (the tests hand commands to the game themselves).
  p->conn_->SetHandler([](wire::CommandPtr) {});
  return p;
}

std::unique_ptr<Peer> Peer::Dial(const std::string& address) { return DialFrom(address, ""); }

// A slash anywhere in the address selects a Unix socket, and source is then ignored. Otherwise the
// text after the last colon is the port, parsed by std::stoi, which throws when no number is
// there. Every failed system call that is checked ends in null with the descriptor closed.
std::unique_ptr<Peer> Peer::DialFrom(const std::string& address, const std::string& source) {
  int fd = -1;
  if (address.find('/') != std::string::npos) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Strictly shorter, so that the zeroed sun_path keeps a terminating NUL after the copy: with
    // Linux's 108 bytes, the longest path accepted is 107.
    if (address.size() >= sizeof sa.sun_path) return nullptr;
    std::memcpy(sa.sun_path, address.data(), address.size());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return nullptr;
    }
  } else {
    const auto colon = address.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // The port in from stays 0, so the kernel picks a free one and only the source address is
    // fixed. The bind has to come before connect, which would otherwise choose the address itself.
    if (!source.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return nullptr;
      }
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  return std::unique_ptr<Peer>(new Peer(fd));
}

Peer::~Peer() { Close(); }

// Can be called repeatedly: -1 marks the descriptor as gone, so the destructor does not close a
// number the process may have reused. SendLine and fill test for it too. Lines already in buf_ can
// still be taken with NextLine.
void Peer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Peer::CloseBoth() {
  Close();
  if (conn_) conn_->Close();
}

void Peer::SendLine(const std::string& line) {
  const std::string s = line + "\n";
  std::size_t off = 0;
  while (fd_ >= 0 && off < s.size()) {
    // MSG_NOSIGNAL turns a closed other end into an error instead of a SIGPIPE that would kill the
    // test process. A short send continues from off; on an error the rest of the line is dropped
    // silently, so callers learn of it only by reading.
    const ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void Peer::Send(const wire::GameCommandInterface& command) {
  std::string line = wire::Encode(command);
  // SendLine appends a line feed of its own, so the encoding's last character is taken off first.
  line.pop_back();
  SendLine(line);
}

// Does at most one poll and one read, adding what came to buf_. True means that the caller should
// look again, which includes an interrupted call without new data; false means no time left, a
// closed descriptor or the end of the stream.
bool Peer::fill(Clock::time_point deadline) {
  if (eof_ || fd_ < 0) return false;
  // The cast truncates: 0.7 ms left becomes 0 and fill returns false slightly early. NextLine and
  // AwaitClosed therefore check the clock themselves before giving up.
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(left));
  if (r <= 0) return r < 0 && errno == EINTR;
  char tmp[65536];
  const ssize_t n = ::read(fd_, tmp, sizeof tmp);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    // A read error such as a connection reset counts as the end as well, and eof_ is never cleared
    // again.
    eof_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Peer::NextLine(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before any reading, so complete lines that arrived earlier are still
    // handed out after the end or past the deadline. A last line without its line feed is never
    // returned.
    const auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      // Compares raw text, so it relies on cmd being written first and without spaces. Barrier's
      // answer has cmd 3 and passes.
      if (line.rfind("{\"cmd\":2,", 0) == 0) continue;  // keep-alive ping
      return line;
    }
    if (!fill(deadline) && (eof_ || Clock::now() >= deadline)) return std::nullopt;
  }
}

std::unique_ptr<wire::GameCommandInterface> Peer::Next(Timeout timeout) {
  // Fixed once, so lines that do not decode to a record use up the wait rather than extend it.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto line = NextLine(deadline - Clock::now());
    if (!line) return nullptr;
    wire::Decoded d = wire::Decode(*line);
    if (d.status == wire::DecodeStatus::Record) return std::move(d.record);
  }
}

std::unique_ptr<wire::GameCommandInterface> Peer::Await(
    const std::function<bool(const wire::GameCommandInterface&)>& match, Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = deadline - Clock::now();
    // NextLine returns buffered lines even when time is up; without this test a long backlog of
    // records that do not match would be worked through past the deadline.
    if (left <= Timeout::zero()) return nullptr;
    auto c = Next(left);
    if (!c) return nullptr;
    if (match(*c)) return c;
  }
}

bool Peer::AwaitMessage(const std::string& text, Timeout timeout) {
  return Await(
             [&](const wire::GameCommandInterface& c) {
               const auto* m = wire::As<wire::GameCommandMessage>(c);
               return m && m->Message == text;
             },
             timeout) != nullptr;
}

bool Peer::AwaitNotice(const std::string& text, Timeout timeout) {
  return Await(
             [&](const wire::GameCommandInterface& c) {
               const auto* m = wire::As<wire::GameCommandMessage>(c);
               return m && m->Player == -1 && m->Message == text;
             },
             timeout) != nullptr;
}

std::unique_ptr<wire::GameCommandInterface> Peer::NextNotBroadcast(Timeout timeout) {
  return Await([](const wire::GameCommandInterface& c) { return c.Command() != wire::CommandUpdateMatrix; },
               timeout);
}

bool Peer::Barrier(std::vector<std::string>* seen, Timeout timeout) {
  // A ping the connection answers at once, in the order of the lines around it (Stats
  // replies are rationed); its text is no keep-alive's, so the answer is not kept back.
  static std::atomic<int64_t> next{0};
  // The counter is shared by all peers and threads, so each mark is unique and a late answer to a
  // barrier that timed out cannot satisfy a later one.
  const std::string mark = "barrier " + std::to_string(next.fetch_add(1));
  SendLine(R"({"cmd":2,"Data":{"m":")" + mark + "\"}}");
  const std::string answer = R"({"cmd":3,"Data":{"m":")" + mark + "\"}}";
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto line = NextLine(deadline - Clock::now());
    if (!line) return false;
    // The answer must match byte for byte, and it is not itself added to seen.
    if (*line == answer) return true;
    if (seen) seen->push_back(*line);
  }
}

bool Peer::AwaitClosed(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!eof_) {
    if (!fill(deadline) && !eof_ && Clock::now() >= deadline) return false;
    // Everything received is thrown away, so a peer that keeps sending cannot grow the buffer
    // while the end is awaited. No line can be read after this.
    buf_.clear();
  }
  return true;
}

void Peer::Join(const std::string& name, int64_t gameID, const wire::ListedGame& listing) {
  wire::GameCommandJoinGame j;
  j.Name = name;
  j.GameID = gameID;
  j.Listing = listing;
  Send(j);
}

// Written by hand rather than through wire::Encode, and neither number is checked, so negative or
// huge values go out as given.
std::string MatrixUpdateLine(int64_t speed, int64_t pieceX) {
  return "{\"cmd\":12,\"Data\":{\"m\":{\"0\":{\"sp\":" + std::to_string(speed) +
         ",\"P\":{\"pp\":{\"X\":" + std::to_string(pieceX) +
         ",\"Y\":20},\"pm\":[{\"X\":1,\"Y\":0},{\"X\":2,\"Y\":0},{\"X\":1,\"Y\":1},{\"X\":0,\"Y\":0}],\"pg\":6,\"ps\":13}}}}}";
}

std::string RowsOfNineLine(int rows) {
  std::string cells;
  for (int i = 0; i < 240; ++i) {
    if (i) cells += ',';
    // With rows = 2, indexes 0 to 19 qualify except 9 and 19, giving 18 filled cells. Zero rows
    // gives an empty field, and 24 or more fills every row but its last column.
    cells += (i < rows * 10 && i % 10 != 9) ? "9" : "0";
  }
  return R"({"cmd":12,"Data":{"m":{"0":{"M":[)" + cells + "]}}}}";
}

// The order matters: the full report must precede the empty one for the rows to appear cleared.
// lines is independent of rows, so a test can claim more than the reports support.
void SendBackedGarbage(Peer& p, int rows, int64_t lines) {
  p.SendLine(RowsOfNineLine(rows));
  p.SendLine(RowsOfNineLine(0));
  p.SendLine(R"({"cmd":13,"Data":{"l":)" + std::to_string(lines) + "}}");
}

// Counts the entries of /proc/self/task, the calling thread included. If the directory cannot be
// opened the result is 0.
int64_t ThreadCount() {
  std::error_code ec;
  int64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace brikal::test
