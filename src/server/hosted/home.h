// Home: what a hosted service's clients need on this machine: the client program, a private
// directory (their HOME), and the local socket they join the lobby through (a private one of
// the service unless the server's own is given), with the service's stop signal.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "base/task.h"
#include "server/accept.h"
#include "server/hosted/terminal.h"

namespace brikal::server::hosted {

class Home {
 public:
  // service names it in the log and the directory ("ssh", "web"); clientBinary as FindClient
  // takes it; clientSocket empty opens a private socket whose players go to queue.
  static Result<std::unique_ptr<Home>> Start(const std::string& service, const std::string& clientBinary,
                                             const std::string& clientSocket, const Timing& timing,
                                             Context::Log log, IncomingQueue& queue, net::EventLoops& loops);
  ~Home();  // Stop, then closes the socket and removes the directory
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const Context& Ctx() const { return ctx_; }
  // Makes Ctx().stopFd readable and stops taking players. Idempotent.
  void Stop();

 private:
  Home(IncomingQueue& queue, net::EventLoops& loops) : queue_(queue), loops_(loops) {}
  void acceptLoop();
  void acceptPlayer();

  Context ctx_;
  IncomingQueue& queue_;
  net::EventLoops& loops_;  // where the players joining through the private socket are served
  int localFd_ = -1;        // the private socket, when the service opened one
  std::string localPath_;
  bool stopped_ = false;
  Task accept_;
};

// The client program: the given path when set, else the brikal installed beside the running
// program, else brikal found on PATH. The result is an absolute path to an executable file.
Result<std::string> FindClient(const std::string& given);

// A peer's address: host (the per-address limits count by it) and "host:port" for the log.
struct Peer {
  std::string host;
  std::string text;
};
Peer PeerOf(const void* sockaddr, unsigned len);

// A session's socket: dead peers are noticed within about a minute, also while a game draws
// nothing; the kernel holds at most kSendBuffer (doubled, as it books) of unsent screen, so a
// peer that stops reading backs up into the session's own bound within moments and its write
// deadline can run, instead of filling megabytes of socket buffer first.
inline constexpr int kSendBuffer = 256 * 1024;
void TuneSocket(int fd);

// A TCP listen address with port filled in where it is missing (a bare host, "[v6]", an
// empty port); a socket path is refused, as what says ("SSH is served on TCP addresses only").
Result<std::string> TCPListenAddress(const std::string& text, int port, const std::string& what);

}  // namespace brikal::server::hosted
