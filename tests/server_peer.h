// A scripted peer for server tests: a raw stream socket that writes command lines and reads
// the server's lines back, keep-alive pings filtered out. Waits always carry a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire/codec.h"
#include "wire/command.h"

namespace brikal::test {

using std::chrono::milliseconds;
inline constexpr milliseconds kWait{15000};  // generous: only reached when something is wrong

class Peer {
 public:
  // Connects to a local socket path, or to "127.0.0.1:port".
  static std::unique_ptr<Peer> Dial(const std::string& address);
  // The same over TCP from a chosen local address (e.g. "127.0.0.2": any of 127/8 works).
  static std::unique_ptr<Peer> DialFrom(const std::string& address, const std::string& source);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void SendLine(const std::string& line);  // a line feed is appended
  void Send(const wire::GameCommandInterface& command);

  // The next line from the server other than a Ping; empty at the deadline or at the end.
  std::optional<std::string> NextLine(milliseconds timeout = kWait);
  // The next decoded record other than a Ping; null at the deadline or at the end.
  std::unique_ptr<wire::GameCommandInterface> Next(milliseconds timeout = kWait);
  // Reads until a record matches; the ones before are dropped. Null at the deadline.
  std::unique_ptr<wire::GameCommandInterface> Await(const std::function<bool(const wire::GameCommandInterface&)>& match,
                                                    milliseconds timeout = kWait);
  // Reads until a Message with this exact text arrives.
  bool AwaitMessage(const std::string& text, milliseconds timeout = kWait);
  template <typename T>
  std::unique_ptr<T> AwaitKind(milliseconds timeout = kWait) {
    auto r = Await([](const wire::GameCommandInterface& c) { return c.Command() == T::kCommand; }, timeout);
    return std::unique_ptr<T>(static_cast<T*>(r.release()));
  }
  // Sends a Stats request and reads until its reply; the lines before it go to seen. Since
  // the handler works in order, everything the earlier commands caused is in seen.
  bool Barrier(std::vector<std::string>* seen = nullptr, milliseconds timeout = kWait);
  // True once the server has closed the stream.
  bool AwaitClosed(milliseconds timeout = kWait);
  void Close();

  // Convenience: a join request.
  void Join(const std::string& name, int64_t gameID, const wire::ListedGame& listing = {});

 private:
  explicit Peer(int fd) : fd_(fd) {}
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

// An UpdateMatrix line with one playfield: the given speed and a T piece at (pieceX, 20);
// X 4 is the spawn column of an empty 10-wide playfield.
std::string MatrixUpdateLine(int64_t speed, int64_t pieceX);

}  // namespace brikal::test
