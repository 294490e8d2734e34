// A scripted peer for server and game tests: a raw stream socket that writes command lines and
// reads the other end's lines back, keep-alive pings filtered out. It dials a server, or holds
// one end of a local socket pair whose other end is a Conn to hand to a Player. Waits always
// carry a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "net/timing.h"
#include "net/conn.h"
#include "net/event_loop.h"
#include "test_executors.h"
#include "wire/codec.h"
#include "wire/command.h"

namespace brikal::test {

using std::chrono::milliseconds;
inline constexpr milliseconds kWait{15000};  // generous: only reached when something is wrong
using Timeout = std::chrono::steady_clock::duration;

class Peer {
 public:
  // Connects to a local socket path, or to "127.0.0.1:port".
  static std::unique_ptr<Peer> Dial(const std::string& address);
  // The same over TCP from a chosen local address (e.g. "127.0.0.2": any of 127/8 works).
  static std::unique_ptr<Peer> DialFrom(const std::string& address, const std::string& source);
  // One end of a local socket pair; Conn() is the other end, served on loops, to hand to a
  // game. It is read, and drops what it receives.
  static std::unique_ptr<Peer> Pair(net::EventLoops& loops, const net::Timing& timing);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void SendLine(const std::string& line);  // a line feed is appended
  void Send(const wire::GameCommandInterface& command);

  // The next line from the other end other than a Ping; empty at the deadline or at the end.
  std::optional<std::string> NextLine(Timeout timeout = kWait);
  // The next decoded record other than a Ping; null at the deadline or at the end.
  std::unique_ptr<wire::GameCommandInterface> Next(Timeout timeout = kWait);
  // Reads until a record matches; the ones before are dropped. Null at the deadline.
  std::unique_ptr<wire::GameCommandInterface> Await(const std::function<bool(const wire::GameCommandInterface&)>& match,
                                                    Timeout timeout = kWait);
  // Reads until a Message with this exact text arrives.
  bool AwaitMessage(const std::string& text, Timeout timeout = kWait);
  // Reads until a Message from the game itself (player -1) with this exact text arrives.
  bool AwaitNotice(const std::string& text, Timeout timeout = kWait);
  // Reads until a record of kind T arrives (and satisfies pred, when given).
  template <typename T>
  std::unique_ptr<T> AwaitKind(Timeout timeout = kWait) {
    return AwaitKind<T>([](const T&) { return true; }, timeout);
  }
  template <typename T, typename Pred, typename = std::enable_if_t<!std::is_convertible_v<Pred, Timeout>>>
  std::unique_ptr<T> AwaitKind(Pred pred, Timeout timeout = kWait) {
    auto r = Await(
        [&](const wire::GameCommandInterface& c) { return c.Command() == T::kCommand && pred(static_cast<const T&>(c)); },
        timeout);
    return std::unique_ptr<T>(static_cast<T*>(r.release()));
  }
  // The next record other than a playfield broadcast (those and garbage deliveries arrive at
  // any time in a game).
  std::unique_ptr<wire::GameCommandInterface> NextNotBroadcast(Timeout timeout = kWait);
  // Sends a ping of its own and reads until its answer; the lines before it go to seen. Since
  // the connection handles lines in order, everything the earlier commands caused is in seen.
  bool Barrier(std::vector<std::string>* seen = nullptr, Timeout timeout = kWait);
  // True once the other end has closed the stream.
  bool AwaitClosed(Timeout timeout = kWait);
  // Closes this side; the paired Conn, if any, stays open and sees the end.
  void Close();
  // Closes this side and the paired Conn.
  void CloseBoth();
  // The other end of a pair (null for a dialled peer).
  const net::ConnPtr& Conn() const { return conn_; }

  // Convenience: a join request.
  void Join(const std::string& name, int64_t gameID, const wire::ListedGame& listing = {});

 private:
  explicit Peer(int fd) : fd_(fd) {}
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_;
  net::ConnPtr conn_;
  std::string buf_;
  bool eof_ = false;
};

// An UpdateMatrix line with one playfield: the given speed and a T piece at (pieceX, 20);
// X 4 is the spawn column of an empty 10-wide playfield.
std::string MatrixUpdateLine(int64_t speed, int64_t pieceX);

// An UpdateMatrix line with one 10 x 24 playfield whose bottom rows rows hold nine cells
// each, column 9 open.
std::string RowsOfNineLine(int rows);
// What the server needs to deliver a claim: a report of rows rows of nine, one where an
// upright piece filled their gaps and they are gone, then the claim of lines itself.
void SendBackedGarbage(Peer& p, int rows, int64_t lines);

// Threads of this process.
int64_t ThreadCount();

}  // namespace brikal::test
