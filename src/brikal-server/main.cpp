// brikal-server: the dedicated game server. Reads its options, creates the lobby, listens,
// writes the time-stamped log to standard error and runs until SIGINT, SIGTERM, SIGHUP or
// SIGQUIT.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "base/clock_text.h"
#include "base/fatal.h"
#include "base/posix.h"
#include "base/scheduler.h"
#include "base/task.h"
#include "brikal-server/options.h"
#include "diag/diag.h"
#include "net/event_loop.h"
#include "bot/level.h"
#include "server/bots.h"
#include "server/server.h"
#include "server/server_log.h"
#include "server/hosted/ssh/ssh_server.h"

namespace {

using brikal::StopToken;
using brikal::Task;

void WriteAll(const std::string& s) { brikal::WriteFull(STDERR_FILENO, s); }

// How long the log waits after a line for more to write with it; lines are stamped when
// written, so at most this much late.
constexpr auto kLogGather = std::chrono::milliseconds(10);

// The scheduler of every game's timed work. Two workers stay (one runs a job while the other
// waits for the next deadline); a job that blocks for long makes it add workers for a while
// rather than hold up the other games.
constexpr int kSchedulerWorkers = 2;
constexpr int kSchedulerMaxWorkers = 32;

Task StartOrDie(std::function<void(const StopToken&)> fn) {
  auto t = Task::Start(std::move(fn));
  if (!t) brikal::fatal(t.error().message);
  return std::move(t.value());
}

// Blocks the signals that stop the server, before any thread exists, so that every thread
// inherits the mask and only the main one takes them (sigwait). A peer that vanishes must give
// a write error, never end the process; every connection is a descriptor, so the process takes
// all the system allows.
sigset_t PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);   // a closed terminal or a stopping supervisor: end the same way
  sigaddset(&signals, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (rlimit rl{}; ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  return signals;
}

// The diagnostics pages, which read the server's figures once live holds it; null without an
// address.
std::unique_ptr<brikal::diag::DebugServer> StartDebug(const std::string& address,
                                                      std::atomic<brikal::server::Server*>& live) {
  if (address.empty()) return nullptr;
  brikal::diag::Sources sources;
  sources.figures = [&live] {
    brikal::diag::Figures f;
    if (brikal::server::Server* srv = live.load()) {
      const brikal::server::ServerFigures s = srv->Figures();
      f.games = s.games;
      f.players = s.players;
      f.connections = s.connections;
    }
    return f;
  };
  sources.counters = brikal::server::ServerCounters;
  auto started = brikal::diag::DebugServer::Start(address, std::move(sources));
  if (!started) brikal::fatal(started.error().message);
  return std::move(started.value());
}

// The log's writer: every line to standard error after the local date and time.
Task StartLog(const std::shared_ptr<brikal::server::LogLines>& logger) {
  return StartOrDie([logger](const StopToken&) {
    std::string batch;
    while (auto line = logger->Next()) {
      // The lines of the next moment are written with this one: a busy server's log then
      // costs a wake-up and a write per gathering rather than per line.
      std::this_thread::sleep_for(kLogGather);
      const std::string stamp = brikal::LocalDateTime() + " ";
      batch.clear();
      std::size_t lines = 0;  // a queue's worth at most, however fast lines keep coming
      do {
        batch += stamp;
        batch += *line;
        batch += '\n';
      } while (++lines < brikal::server::kServerLogQueue && (line = logger->TryNext()));
      WriteAll(batch);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals = PrepareProcess();

  const brikal::server::Options opt = brikal::server::ParseOptionsOrExit(argc, argv);
  // SSH alone is enough: its clients join through a private socket.
  if (opt.listenTCP.empty() && opt.listenSocket.empty() && opt.listenSSH.empty()) {
    brikal::fatal("at least one listen path or address is required (--listen-tcp, --listen-socket and/or --listen-ssh)");
  }

  // The executors, which every connection and game of the process uses until it exits.
  brikal::net::EventLoops loops(static_cast<int>(std::clamp<int64_t>(opt.loops, 0, 1 << 10)),
                                static_cast<int>(std::clamp<int64_t>(opt.loopNice, -1, 19)));
  auto scheduler = brikal::Scheduler::Start(kSchedulerWorkers, kSchedulerMaxWorkers);
  if (!scheduler) brikal::fatal(scheduler.error().message);

  std::unique_ptr<brikal::server::Server> server;
  std::atomic<brikal::server::Server*> live{nullptr};  // what the diagnostics pages read
  std::unique_ptr<brikal::diag::DebugServer> debug = StartDebug(opt.debugAddress, live);

  // The log runs before the server exists, so that the SSH service's start-up lines get out.
  auto logger = std::make_shared<brikal::server::LogLines>(brikal::server::kServerLogQueue);
  Task logTask = StartLog(logger);

  auto ssh = std::make_shared<brikal::server::ssh::SSHServer>(
      brikal::server::ssh::NewSSHServer(opt.listenSSH, opt.brikal, opt.listenSocket, opt.listenTCP));
  ssh->HostKeyFile = opt.sshHostKey;
  ssh->ClientSocket = opt.listenSocket;
  ssh->MaxSessions = opt.sshMaxSessions;
  ssh->Logger = logger;
  std::vector<std::shared_ptr<brikal::server::ServerInterface>> hosts{ssh};
  std::shared_ptr<brikal::server::BotKeeper> bots;
  if (opt.bots > 0) {
    bots = std::make_shared<brikal::server::BotKeeper>(static_cast<int>(opt.bots), *brikal::bot::ParseLevel(opt.botLevel),
                                                       **scheduler, brikal::server::DefaultTiming());
    hosts.push_back(bots);
  }
  server = brikal::server::Server::NewServer(hosts, opt.LogLevel(), {loops, **scheduler});
  live = server.get();
  if (bots) bots->Watch([s = server.get()](int64_t id) { return s->RoomByID(id); });
  server->SetLogger(logger);

  // Opened here, before the signals are taken: a stop that comes as soon as the socket file
  // exists finds its listener registered, so the file is removed.
  for (const std::string& addr : {opt.listenSocket, opt.listenTCP}) {
    if (addr.empty()) continue;
    if (brikal::Status st = server->ListenInBackground(addr); !st.ok()) brikal::fatal(st.error().message);
  }

  // Every thread has the stop signals blocked, so this one takes the first that comes.
  for (int sig = 0; sigwait(&signals, &sig) != 0;) {
  }

  server->StopListening();
  // No SSH client may outlive the server: each is hung up and reaped (within a short grace).
  ssh->Shutdown("stopping");
  if (bots) bots->Shutdown("stopping");
  // Nothing else is done: games and connections are not told, and waiting log lines may be
  // lost. Leave without running destructors under the feet of the running tasks.
  std::_Exit(0);
}
