// brikal-churn: creates and ends many games on one server and compares the server's threads
// and resident memory after the first 100 games with those at the end.
//
//   brikal-churn [--games N] [--workers K] [--reaper-ms MS] [--server PATH]
//
// Without --server the server runs in this process (its reaper every 200 ms); with --server
// the tool starts that brikal-server program on a local socket in a temporary directory and
// reads its figures from /proc (its reaper runs every 60 s, so every measurement first waits
// until the ended games have been removed). Games alternate between custom games (a named
// listing) and practice games (game ID -1, started at once); each is made by one connection
// that joins, waits for the acknowledgement (and, for practice, the start), says goodbye and
// closes, which ends the game. A monitor player in game 1 asks for the statistics to learn
// when the table holds only the three eternal games again. Exit status 1 when the end figures
// are more than 10% above those after the first 100 games.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wire/command.h"
#include "server/server.h"
#include "peer.h"
#include "test_executors.h"

extern char** environ;

namespace brikal::churn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Peer;

struct Figures {
  int64_t threads = -1;
  int64_t rssKB = -1;
  int64_t heapKB = -1;  // bytes the allocator has handed out and not got back (this process only)
};

Figures Read(pid_t pid) {
  Figures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> f.threads;
    if (key == "VmRSS:") status >> f.rssKB;
  }
  if (pid == ::getpid()) f.heapKB = static_cast<int64_t>(::mallinfo2().uordblks / 1024);
  return f;
}

// The table is emptied before the removed games are destroyed: reads the figures once the
// resident size has stopped shrinking for a second (at most 30 s).
Figures Settled(pid_t pid) {
  Figures f = Read(pid);
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(1s);
    const Figures g = Read(pid);
    if (g.rssKB >= f.rssKB && g.threads >= f.threads) return g;
    f = g;
  }
  return f;
}

// One game made and ended by one connection. False when the server did not answer.
bool OneGame(const std::string& address, int64_t n) {
  auto p = Peer::Dial(address);
  if (!p) return false;
  const bool practice = n % 2 == 1;
  wire::ListedGame l;
  if (!practice) {
    l.Name = "churn " + std::to_string(n);
    l.MaxPlayers = 2;
  }
  p->Join("churn", practice ? -1 : 0, l);
  auto ack = p->Await([](const wire::GameCommandInterface& c) {
    const auto* j = wire::As<wire::GameCommandJoinGame>(c);
    return j && j->PlayerID > 0;
  });
  if (!ack) return false;
  if (practice && !p->AwaitKind<wire::GameCommandStartGame>()) return false;
  // The farewell, then the close: what was read before the end of the stream is still
  // handled, so the game ends either way.
  p->SendLine(R"({"cmd":1,"Data":{}})");
  return true;
}

// The monitor: a player of game 1 that asks for the statistics.
class Monitor {
 public:
  explicit Monitor(const std::string& address) : p_(Peer::Dial(address)) {
    if (!p_) return;
    p_->Join("monitor", 1);
    ok_ = p_->AwaitKind<wire::GameCommandJoinGame>() != nullptr;
  }
  bool ok() const { return ok_; }
  // Games in the server's table, -1 when unknown.
  int64_t Games() {
    p_->SendLine(R"({"cmd":15,"Data":{}})");
    auto s = p_->AwaitKind<wire::GameCommandStats>(10s);
    return s ? s->Games : -1;
  }
  // Waits until only the eternal games are left.
  bool AwaitReaped(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (Games() == 3) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  std::unique_ptr<Peer> p_;
  bool ok_ = false;
};

// Runs games [from, to) on workers connections at a time. Gives the number that failed.
int64_t Churn(const std::string& address, int64_t from, int64_t to, int workers) {
  std::atomic<int64_t> next{from}, failed{0};
  std::vector<std::thread> ts;
  for (int w = 0; w < workers; ++w) {
    ts.emplace_back([&] {
      for (int64_t n; (n = next.fetch_add(1)) < to;) {
        if (!OneGame(address, n)) failed.fetch_add(1);
      }
    });
  }
  for (auto& t : ts) t.join();
  return failed.load();
}

struct Options {
  int64_t games = 10000;
  int workers = 8;
  std::string server;  // a brikal-server program; empty: in this process
  int reaperMs = 200;  // in this process: the reaper's period
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--games" && hasValue) {
      o.games = std::atoll(argv[++i]);
    } else if (a == "--workers" && hasValue) {
      o.workers = std::atoi(argv[++i]);
    } else if (a == "--reaper-ms" && hasValue) {
      o.reaperMs = std::atoi(argv[++i]);
    } else if (a == "--server" && hasValue) {
      o.server = argv[++i];
    } else {
      return false;
    }
  }
  return o.games >= 100 && o.workers >= 1;
}

// The server under test: in this process, or the program at o.server on socket.
struct Target {
  test::TestExecutors exec;  // the in-process server's, made as the server program makes them
  std::unique_ptr<server::Server> inProcess;
  pid_t pid = ::getpid();
  std::chrono::seconds reapLimit = 20s;

  bool Start(const Options& o, const std::string& dir, const std::string& socket) {
    if (o.server.empty()) {
      server::Timing t;
      t.reaper = std::chrono::milliseconds(o.reaperMs);
      reapLimit = std::chrono::seconds(o.reaperMs / 1000 + 20);
      inProcess = server::Server::NewServer({}, 0, exec.exec(), t);
      if (Status st = inProcess->ListenInBackground(socket); !st.ok()) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        return false;
      }
      return true;
    }
    std::vector<std::string> args = {o.server, "-listen-socket", socket};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, (dir + "/server.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      std::perror("posix_spawn");
      return false;
    }
    posix_spawn_file_actions_destroy(&fa);
    reapLimit = 75s;  // the program's reaper runs every 60 s
    const auto end = Clock::now() + 10s;
    while (!std::filesystem::exists(socket) && Clock::now() < end) std::this_thread::sleep_for(20ms);
    return true;
  }

  void Stop() {
    if (inProcess) {
      inProcess->Stop();
    } else {
      ::kill(pid, SIGTERM);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
  }
};

// Creates and ends o.games games, then compares threads and memory after the first 100 with
// those after the last; 0 when they stayed flat and every game was removed.
int Measure(const Options& o, const std::string& socket, Monitor& mon, const Target& target) {
  const auto t0 = Clock::now();
  int64_t failed = Churn(socket, 0, 100, o.workers);
  const bool reaped100 = mon.AwaitReaped(target.reapLimit);
  const Figures first = Settled(target.pid);
  std::printf("after 100 games:   threads %lld, resident %lld kB, heap in use %lld kB%s\n",
              static_cast<long long>(first.threads), static_cast<long long>(first.rssKB),
              static_cast<long long>(first.heapKB), reaped100 ? "" : " (ended games not yet removed)");
  std::fflush(stdout);
  // In slices, with a statistics request between them: the monitor must not fall silent
  // for the read deadline.
  for (int64_t from = 100; from < o.games; from += 500) {
    failed += Churn(socket, from, std::min(from + 500, o.games), o.workers);
    mon.Games();
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const Figures before = Read(target.pid);
  const bool reaped = mon.AwaitReaped(target.reapLimit);
  const Figures last = Settled(target.pid);
  std::printf("after %lld games: threads %lld, resident %lld kB, heap in use %lld kB%s (before removal: %lld "
              "threads, %lld kB)\n",
              static_cast<long long>(o.games), static_cast<long long>(last.threads),
              static_cast<long long>(last.rssKB), static_cast<long long>(last.heapKB),
              reaped ? "" : " (ended games not yet removed)",
              static_cast<long long>(before.threads), static_cast<long long>(before.rssKB));
  const double dt = 100.0 * static_cast<double>(last.threads - first.threads) / static_cast<double>(first.threads);
  const double dm = 100.0 * static_cast<double>(last.rssKB - first.rssKB) / static_cast<double>(first.rssKB);
  std::printf("change: threads %+.1f%%, resident %+.1f%%; %lld games failed; %.1f games/s\n", dt, dm,
              static_cast<long long>(failed), static_cast<double>(o.games) / secs);
  const int status = dt > 10 || dm > 10 || failed > 0 || !reaped ? 1 : 0;
  std::printf("%s\n", status == 0 ? "PASS" : "FAIL");
  return status;
}

int Run(const Options& o) {
  char tmpl[] = "/tmp/brikal-churn-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string socket = std::string(dir) + "/churn.sock";
  Target target;
  if (!target.Start(o, dir, socket)) return 1;
  int status = 0;
  Monitor mon(socket);
  if (!mon.ok()) {
    std::fprintf(stderr, "brikal-churn: the server did not answer\n");
    status = 1;
  } else {
    status = Measure(o, socket, mon, target);
  }
  target.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}

}  // namespace
}  // namespace brikal::churn

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  brikal::churn::Options o;
  if (!brikal::churn::Parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: brikal-churn [--games N (>= 100)] [--workers K] [--reaper-ms MS] [--server PATH-TO-brikal-server]\n");
    return 2;
  }
  return brikal::churn::Run(o);
}
