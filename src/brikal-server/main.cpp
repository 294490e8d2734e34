// brikal-server: the dedicated game server. Reads its options, creates the lobby, listens,
// writes the time-stamped log to standard error and runs until SIGINT or SIGTERM (after the
// drain: players are warned first), SIGHUP or SIGQUIT. With -admin it sends one command to a
// running server's admin socket instead.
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
#include <optional>
#include <string>
#include <thread>

#include "base/clock_text.h"
#include "base/fatal.h"
#include "base/posix.h"
#include "base/process_metrics.h"
#include "base/scheduler.h"
#include "base/task.h"
#include "brikal-server/options.h"
#include "diag/diag.h"
#include "net/event_loop.h"
#include "bot/level.h"
#include "server/bots.h"
#include "server/admin.h"
#include "server/operator.h"
#include "server/server.h"
#include "server/status.h"
#include "server/server_log.h"
#include "server/hosted/ssh/ssh_server.h"
#include "server/hosted/web/web_server.h"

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
// Every family the server adds to the diagnostics' own on /metrics: its counters, its
// operator's live figures, the build and the process.
std::vector<brikal::metrics::Family> ServerFamilies(std::atomic<brikal::server::Operator*>& oper) {
  std::vector<brikal::metrics::Family> all = brikal::server::ServerCounters();
  if (brikal::server::Operator* op = oper.load()) {
    for (brikal::metrics::Family& f : op->Gauges()) all.push_back(std::move(f));
  }
  brikal::metrics::Family build{"brikal_build_info", "The server's version.", "version", {{BRIKAL_VERSION, 1}}};
  build.type = "gauge";
  all.push_back(std::move(build));
  for (brikal::metrics::Family& f : brikal::metrics::ProcessFamilies()) all.push_back(std::move(f));
  return all;
}

// What the diagnostics read of the server, each set once it exists.
struct Live {
  std::atomic<brikal::server::Server*> server{nullptr};
  std::atomic<brikal::server::Operator*> oper{nullptr};
  std::atomic<brikal::server::Status*> status{nullptr};
};

std::unique_ptr<brikal::diag::DebugServer> StartDebug(const std::string& address, Live& live) {
  if (address.empty()) return nullptr;
  brikal::diag::Sources sources;
  sources.figures = [&live] {
    brikal::diag::Figures f;
    if (brikal::server::Server* srv = live.server.load()) {
      const brikal::server::ServerFigures s = srv->Figures();
      f.games = s.games;
      f.players = s.players;
      f.connections = s.connections;
    }
    return f;
  };
  sources.counters = [&live] { return ServerFamilies(live.oper); };
  sources.page = [&live] {
    brikal::server::Status* status = live.status.load();
    return status ? status->Page() : std::string("<!DOCTYPE html><title>brikal-server</title><p>Starting.</p>\n");
  };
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

// brikal-server -admin PATH COMMAND...: the answer on standard output; 0 for "ok", 1 otherwise.
int AdminMain(const std::string& path, int argc, char** argv, int first) {
  std::string command;
  for (int i = first; i < argc; ++i) command += (command.empty() ? "" : " ") + std::string(argv[i]);
  auto answer = brikal::server::AdminRequest(path, command);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().message.c_str());
    return 1;
  }
  std::fwrite(answer->data(), 1, answer->size(), stdout);
  return answer->ends_with("\nok\n") || *answer == "ok\n" ? 0 : 1;
}

// Whether the command line is "-admin PATH COMMAND..." (or --admin, or =PATH): then runs it.
std::optional<int> MaybeAdmin(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string a = argv[1];
  for (const std::string name : {"-admin", "--admin"}) {
    if (a == name && argc >= 4) return AdminMain(argv[2], argc, argv, 3);
    if (a.rfind(name + "=", 0) == 0 && argc >= 3) return AdminMain(a.substr(name.size() + 1), argc, argv, 2);
  }
  return std::nullopt;
}

// Waits for the end: a stop signal or the operator's drain warns the players for the drain's
// time (or until none is left); a second stop signal, SIGHUP or SIGQUIT end it at once.
void AwaitEnd(sigset_t& signals, brikal::server::Operator& op, brikal::server::Server& server, int64_t drainSeconds) {
  const timespec tick{0, 100 * 1000 * 1000};
  for (bool checked = false;; checked = true) {
    const int sig = sigtimedwait(&signals, nullptr, &tick);
    // By the first tick every loop has set its priority: a refusal (a system-call filter that
    // blocks setpriority) is logged once, as -loop-nice then does nothing.
    if (const int err = brikal::net::LoopPriorityError(); !checked && err != 0) {
      server.Log(std::string("event loops: cannot lower their priority (-loop-nice): ") + brikal::ErrnoText(err));
    }
    if (sig == SIGINT || sig == SIGTERM) {
      if (op.Draining() || drainSeconds == 0) return;
      server.Log(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + ": draining for " + std::to_string(drainSeconds) +
                 " seconds");
      op.StartDrain(drainSeconds, "");
    } else if (sig > 0) {
      return;
    }
    if (op.DrainDone()) return;
  }
}

// The hosts of incoming players: the SSH service, web play and the computer players.
struct Hosts {
  std::shared_ptr<brikal::server::ssh::SSHServer> ssh;
  std::shared_ptr<brikal::server::web::WebServer> web;
  std::shared_ptr<brikal::server::BotKeeper> bots;  // null without -bots
  std::vector<std::shared_ptr<brikal::server::ServerInterface>> all;
};

Hosts MakeHosts(const brikal::server::Options& opt, const std::shared_ptr<brikal::server::LogLines>& logger,
                brikal::TimerSource& timers) {
  Hosts h;
  h.ssh = std::make_shared<brikal::server::ssh::SSHServer>(
      brikal::server::ssh::NewSSHServer(opt.listenSSH, opt.brikal, opt.listenSocket, opt.listenTCP));
  h.ssh->HostKeyFile = opt.sshHostKey;
  h.ssh->ClientSocket = opt.listenSocket;
  h.ssh->MaxSessions = opt.sshMaxSessions;
  h.ssh->MaxSessionsPerAddress = opt.sshMaxPerAddress;
  h.ssh->Logger = logger;
  h.web = std::make_shared<brikal::server::web::WebServer>();
  h.web->ListenAddress = opt.listenWeb;
  h.web->BrikalBinary = opt.brikal;
  h.web->ClientSocket = opt.listenSocket;
  h.web->MaxSessions = opt.webMaxSessions;
  h.web->Logger = logger;
  h.all = {h.ssh, h.web};
  if (opt.bots > 0) {
    h.bots = std::make_shared<brikal::server::BotKeeper>(static_cast<int>(opt.bots), *brikal::bot::ParseLevel(opt.botLevel),
                                                         timers, brikal::server::DefaultTiming());
    h.all.push_back(h.bots);
  }
  return h;
}

// Opens the stream listeners and logs a line for every listener the server has.
void Listen(brikal::server::Server& server, const brikal::server::Options& opt) {
  for (const auto& [addr, kind] : {std::pair{opt.listenSocket, "socket"}, std::pair{opt.listenTCP, "tcp"}}) {
    if (addr.empty()) continue;
    if (brikal::Status st = server.ListenInBackground(addr); !st.ok()) brikal::fatal(st.error().message);
    server.Log("listening on " + addr + " (" + kind + ")");
  }
  if (!opt.listenSSH.empty()) server.Log("listening on " + opt.listenSSH + " (ssh)");
  if (!opt.debugAddress.empty()) server.Log("listening on " + opt.debugAddress + " (debug)");
  if (!opt.adminSocket.empty()) server.Log("listening on " + opt.adminSocket + " (admin)");
  server.Log("event loops: " + brikal::net::IoPathText());

}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = MaybeAdmin(argc, argv)) return *status;
  sigset_t signals = PrepareProcess();

  const brikal::server::Options opt = brikal::server::ParseOptionsOrExit(argc, argv);
  // Opened first, while no other thread makes files: its mode comes from the mask it sets.
  Live live;  // what the admin socket and the diagnostics reach, once it is there
  std::unique_ptr<brikal::server::AdminSocket> admin;
  if (!opt.adminSocket.empty()) {
    auto opened = brikal::server::AdminSocket::Open(opt.adminSocket, [&live](const std::string& line) {
      brikal::server::Operator* op = live.oper.load();
      return op ? op->Run(line) : std::string("error: starting\n");
    });
    if (!opened) brikal::fatal(opened.error().message);
    admin = std::move(opened.value());
  }
  // SSH or the web alone is enough: their clients join through a private socket.
  if (opt.listenTCP.empty() && opt.listenSocket.empty() && opt.listenSSH.empty() && opt.listenWeb.empty()) {
    brikal::fatal(
        "at least one listen path or address is required (--listen-tcp, --listen-socket, --listen-ssh and/or "
        "--listen-web)");
  }

  // The executors, which every connection and game of the process uses until it exits.
  brikal::net::EventLoops loops(static_cast<int>(std::clamp<int64_t>(opt.loops, 0, 1 << 10)),
                                static_cast<int>(std::clamp<int64_t>(opt.loopNice, -1, 19)));
  auto scheduler = brikal::Scheduler::Start(kSchedulerWorkers, kSchedulerMaxWorkers);
  if (!scheduler) brikal::fatal(scheduler.error().message);

  std::unique_ptr<brikal::server::Server> server;
  std::unique_ptr<brikal::diag::DebugServer> debug = StartDebug(opt.debugAddress, live);

  // The log runs before the server exists, so that the SSH service's start-up lines get out.
  auto logger = std::make_shared<brikal::server::LogLines>(brikal::server::kServerLogQueue);
  Task logTask = StartLog(logger);

  const Hosts hosts = MakeHosts(opt, logger, **scheduler);
  const std::shared_ptr<brikal::server::BotKeeper>& bots = hosts.bots;
  brikal::server::Timing timing = brikal::server::DefaultTiming();
  timing.idleLimit = std::chrono::seconds(opt.idleSeconds);
  timing.limits = {.connectionsPerAddress = opt.tcpMaxPerAddress,
                   .gamesPerAddress = opt.maxGamesPerAddress,
                   .chatPerSecond = static_cast<double>(opt.chatRate),
                   .chatBurst = static_cast<double>(opt.chatBurst)};
  server = brikal::server::Server::NewServer(hosts.all, opt.LogLevel(), {loops, **scheduler}, timing);
  live.server = server.get();
  if (bots) bots->Watch([s = server.get()](int64_t id) { return s->RoomByID(id); });
  server->SetLogger(logger);

  // Opened here, before the signals are taken: a stop that comes as soon as the socket file
  // exists finds its listener registered, so the file is removed.
  brikal::server::Operator op(*server, {opt.banFile, opt.motd, [bots](int64_t id) { return bots ? bots->BotsIn(id) : 0; }});
  server->SetGate(&op);
  live.oper = &op;
  // The status page's samples, taken only when there is a page to show them.
  const auto status = debug ? std::make_unique<brikal::server::Status>(*server, op) : nullptr;
  live.status = status.get();
  Listen(*server, opt);

  // Every thread has the stop signals blocked, so this one takes those that come.
  AwaitEnd(signals, op, *server, opt.drainSeconds);

  server->StopListening();
  op.Finish();  // every player told, then the end line
  // No hosted client may outlive the server: each is hung up and reaped (within a short grace).
  hosts.ssh->Shutdown("stopping");
  hosts.web->Shutdown("stopping");
  if (bots) bots->Shutdown("stopping");
  admin.reset();
  // The log is written out; nothing else is waited for. Leave without running destructors
  // under the feet of the running tasks.
  logger->Close();
  logTask.Join();
  std::_Exit(0);
}
