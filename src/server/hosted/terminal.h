// Terminal: the real client running in a pseudo terminal of its own, for one hosted session
// (SSH or the web). The transport moves keys in and screen bytes out; this record opens the
// terminal, starts the client with fixed arguments and environment, resizes, hangs up and
// reaps, and bounds what it holds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "server/hosted/timing.h"

namespace brikal::server::hosted {

// Keys held for one session while its terminal has no room: past this the transport stops
// reading its peer.
inline constexpr std::size_t kMaxInput = 64 * 1024;
// Screen bytes queued for one session's peer: past this the terminal is not read.
inline constexpr std::size_t kMaxOutput = 1024 * 1024;
// A window larger than this is clamped: the client draws every cell of its screen.
inline constexpr int kMaxCols = 1000;
inline constexpr int kMaxRows = 500;

// What every session of a service shares; fixed once the service runs.
struct Context {
  Timing timing;
  std::string client;  // the client program, an absolute path
  std::string socket;  // the server's local socket, given to the client as -server
  std::string home;    // the service's private directory: HOME and working directory of clients
  std::string service; // "ssh", "web": how its players are shown
  int stopFd = -1;     // readable once the service stops
  using Log = std::function<void(const std::string&)>;
  Log log;
};

class Terminal {
 public:
  // A terminal of type term (cleaned: see CleanTerm) and the given size in cells and pixels.
  static Result<std::unique_ptr<Terminal>> Open(const std::string& term, int cols, int rows, int px = 0, int py = 0);
  ~Terminal();  // hangs up and reaps a client still running (see End)
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts the client in the terminal as nick (cleaned into a nickname), for a player at
  // address (listed as a hosted client while it runs: see hosted_clients.h). The client's exit
  // makes ExitFd readable.
  Status Start(const Context& ctx, const std::string& nick, const std::string& address = {});
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  int Master() const { return master_; }  // non-blocking; readable when the client drew
  int ExitFd() const { return pidfd_; }   // the client's pidfd

  Status Resize(int cols, int rows, int px = 0, int py = 0);

  // Keys for the client: what fits in the held input (kMaxInput) is taken, and as much as the
  // terminal has room for is written at once; the count taken is returned.
  std::size_t Input(std::string_view keys);
  // Writes held keys the terminal has room for now.
  void Flush();
  std::size_t HeldInput() const { return input_.size(); }
  // Reads screen bytes into buf: their count, 0 when none are ready, -1 once the client's side
  // has closed.
  long Read(char* buf, std::size_t size);

  // Hangs the client up without waiting: SIGHUP, and the terminal closed. End reaps it.
  void HangUp();

  // Ends the session's client and reaps it: an exited client is only reaped; one still running
  // is hung up (SIGHUP, the terminal closed), given grace to leave, then killed. Returns the
  // wait status. Idempotent: later calls return the same status.
  int End(Duration grace);
  bool Ended() const { return reaped_; }

 private:
  Terminal() = default;

  int master_ = -1;
  int slave_ = -1;  // held only until the client has it
  std::string term_;
  std::string input_;  // keys the terminal had no room for yet
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// The TERM a client gets: the requested one when it is a plain terminal name, else "xterm".
std::string CleanTerm(const std::string& requested);

// How a client ended, for the log: "exit status N" or "killed by signal N".
std::string EndText(int status);

}  // namespace brikal::server::hosted
