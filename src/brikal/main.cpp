// brikal: the terminal client. Reads the command line, requires a terminal, builds the
// screens, runs the UI on a task of its own and the game launcher on the main task.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "base/scheduler.h"
#include "base/task.h"
#include "client/gui.h"
#include "client/launcher.h"
#include "client/layout.h"
#include "client/options.h"
#include "client/settings_file.h"
#include "client/shared.h"
#include "diag/diag.h"
#include "server/server_log.h"
#include "game/client_game.h"
#include "game/player.h"
#include "net/event_loop.h"
#include "widgets/application.h"
#include "widgets/screen.h"

namespace brikal::client {
namespace {

// The scheduler of the game's timed work and the practice server's: no thread while nothing
// is due, more on demand so that a slow job holds up no other.
constexpr int kSchedulerMaxWorkers = 32;

// uiDone: the interface task's end, once the loop has given the terminal back.
void StopUi(Shared& shared, widgets::Application& app, const std::shared_future<void>& uiDone) {
  if (shared.uiStopped.exchange(true)) return;
  app.Stop();
  uiDone.wait_for(std::chrono::seconds(2));
  widgets::RestoreTerminal();  // in case the loop could not end in time
}

void WriteStackTrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::fputs("\n\n", stderr);
  std::fflush(stderr);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::fputs("\n\n", stderr);
  std::fflush(stderr);
}

// Interrupt, terminate and hang-up (the terminal closed, the session killed, the SSH link
// gone) go to the signal task only, which ends the client in order. Blocked before any thread
// exists, so every thread inherits the mask.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void RequireTerminal() {
  if (!::isatty(STDOUT_FILENO)) fatal("failed to start brikal: non-interactive terminals are not supported");
  // A terminal that cannot place the cursor (TERM=dumb, an unknown entry) would get the
  // screen as a stream of text: refused the same way. An empty TERM is the screen's default.
  const char* term = std::getenv("TERM");
  if (!widgets::TerminalAddressesCursor(term && *term ? term : "xterm-256color"))
    fatal("failed to start brikal: terminals that cannot address the cursor are not supported");
}

// The diagnostics pages, with the current game's figures; null without an address.
std::unique_ptr<diag::DebugServer> StartDebug(const std::string& address, Shared& shared) {
  if (address.empty()) return nullptr;
  diag::Sources sources;
  sources.figures = [&shared] {
    diag::Figures f;
    if (auto g = shared.CurrentGame()) {
      f.games = 1;
      f.players = g->game->PlayerCount();
      f.connections = 1;
    }
    return f;
  };
  sources.counters = server::ServerCounters;
  auto started = diag::DebugServer::Start(address, std::move(sources));
  if (!started.ok()) fatal(started.error().message);
  return std::move(started.value());
}

Task StartOrDie(std::function<void(const StopToken&)> fn, const std::string& what = "") {
  auto t = Task::Start(std::move(fn));
  if (!t.ok()) fatal(what + t.error().message);
  return std::move(t.value());
}

// The launcher on the main task until the end; an exception gives the terminal back first.
void RunLauncher(Launcher& launcher, Shared& shared, widgets::Application& app, const std::shared_future<void>& uiEnded) {
  try {
    launcher.Run();
  } catch (const std::exception& e) {
    StopUi(shared, app, uiEnded);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    WriteStackTrace();
    fatal(std::string("caught panic: ") + e.what());
  } catch (...) {
    StopUi(shared, app, uiEnded);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    WriteStackTrace();
    fatal("caught panic: unknown error");
  }
}

// The settings kept from the last run, under the command line's options. Returns the lines
// to log of what the file had wrong.
std::vector<std::string> LoadSettings(Shared& shared, Options& options) {
  shared.settings = SettingsFile(SettingsPath());
  std::vector<std::string> problems;
  for (const std::string& p : shared.settings.Load())
    problems.push_back("* Settings file " + shared.settings.Path() + ": " + p);
  ApplySavedSettings(shared.settings.Values(), options);
  return problems;
}

int Main(int argc, char** argv) {
  sigset_t signals = BlockStopSignals();
  Options options = ParseOptionsOrExit(argc, argv);
  RequireTerminal();

  // The executors, which every connection and game of the process uses until it exits.
  net::EventLoops loops;
  auto scheduler = Scheduler::Start(0, kSchedulerMaxWorkers);
  if (!scheduler.ok()) fatal(scheduler.error().message);
  Shared shared({loops, *scheduler.value()});
  shared.logLevel = options.verbose ? 2 : (options.debug ? 1 : 0);
  const std::vector<std::string> settingsProblems = LoadSettings(shared, options);
  shared.SetPlayerName(game::Nickname(options.nick));

  std::unique_ptr<diag::DebugServer> debugServer = StartDebug(options.debugAddress, shared);

  auto app = std::make_shared<widgets::Application>(nullptr, widgets::Application::Options{100, 100});
  Gui gui(shared, app);
  for (const std::string& line : settingsProblems) gui.LogMessage(line);
  std::promise<void> uiDone;  // set by the interface task when its loop has ended
  const std::shared_future<void> uiEnded = uiDone.get_future().share();
  std::atomic<Launcher*> launcherForFatal{nullptr};
  SetFatalHook([&] {
    shared.uiStopped.store(true);
    widgets::RestoreTerminal();
    // A fatal error after practice started leaves no directory behind either.
    if (Launcher* l = launcherForFatal.load()) RemoveAll(l->TempDir());
  });
  // Before the interface is made: the title's footer shows shared.connect, and the game
  // browser reads it on the UI task.
  const bool connectGiven = !options.connect.empty();
  if (connectGiven) {
    options.server = options.connect;
  } else {
    options.connect = options.server;
  }
  shared.connect = options.connect;
  if (Status s = gui.Init(connectGiven, ClampFixedScale(options.scale)); !s.ok())
    fatal("failed to initialize GUI: " + s.error().message);

  Task uiTask = StartOrDie([&](const StopToken&) {
    Status s = gui.Run();
    uiDone.set_value();
    if (!s.ok()) fatal("failed to run application: " + s.error().message);
    shared.RequestDone();
  }, "failed to run application: ");
  Task logTask = StartOrDie([&](const StopToken&) {
    while (auto line = shared.gameLog->Recv()) gui.LogMessage(*line);
  });
  Task signalTask = StartOrDie([&](const StopToken&) {
    int sig = 0;
    if (sigwait(&signals, &sig) == 0) shared.RequestDone();
  });

  Launcher launcher(shared, gui, options);
  launcherForFatal.store(&launcher);
  // Destroyed before the launcher: a fatal error during teardown no longer reaches it.
  struct ForgetOnExit {
    std::atomic<Launcher*>& launcher;
    ~ForgetOnExit() { launcher.store(nullptr); }
  } forgetLauncher{launcherForFatal};
  Task shutdownTask = StartOrDie([&](const StopToken&) {
    shared.done.Wait();
    launcher.Shutdown();
    StopUi(shared, *app, uiEnded);
    diag::StopCPUProfile();
    std::fflush(nullptr);
    std::_Exit(0);  // the other tasks end with the process
  });

  // With a server to connect to, join at once: any game with room.
  if (connectGiven) {
    JoinRequest any{.gameID = 0};
    any.address = options.connect;
    shared.join.Send(std::move(any));
  }
  RunLauncher(launcher, shared, *app, uiEnded);
  return 0;
}

}  // namespace
}  // namespace brikal::client

int main(int argc, char** argv) { return brikal::client::Main(argc, argv); }
