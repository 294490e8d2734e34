// The client's rendering costs: matrixes to cells at each scale, and the time from a key
// event to the end of the flush that shows the moved piece (application loop on a memory
// screen, the real screens and a started practice-style client game).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "base/scheduler.h"
#include "client/gui.h"
#include "client/render.h"
#include "game/client_game.h"
#include "mino/rules.h"
#include "widgets/screen_memory.h"

namespace brikal::client {
namespace {

void BM_RenderMatrixes(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  auto m = mino::NewMatrix(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  for (int x = 0; x < 9; ++x) mino::SetBlock(*m, x, 0, mino::BlockGarbage);
  m->PlayerName = "bench";
  widgets::MatrixView view;
  for (auto _ : state) {
    RenderMatrixes(view, {m}, {scale});
    benchmark::DoNotOptimize(view.At(1, 1));
  }
  state.counters["cells"] = static_cast<double>(view.Width() * view.Height());
}
BENCHMARK(BM_RenderMatrixes)->Arg(1)->Arg(2)->Arg(3);

// Key to flush: inject a move key, wait until the memory screen has shown a frame that
// changed cells. Alternates left and right so every key moves the piece.
void BM_KeyToFlush(benchmark::State& state) {
  Timing timing;
  timing.server.game.fallTime = std::chrono::hours(1);  // no gravity steps in between
  net::EventLoops loops;
  auto scheduler = Scheduler::Start(0, 1).value();
  Shared shared({loops, *scheduler}, timing);
  auto screen = std::make_shared<widgets::MemoryScreen>(120, 40);
  auto app = std::make_shared<widgets::Application>(screen);
  Gui gui(shared, app);
  if (!gui.Init(true, 0).ok()) {
    state.SkipWithError("init failed");
    return;
  }
  auto made = game::NewClientGame([](wire::CommandPtr) {}, nullptr, shared.changes, *scheduler, timing.server.game);
  game::ClientGamePtr g = made.value();
  g->LocalPlayer = 1;  // no task of the game runs yet
  wire::GameCommandUpdateGame roster;
  roster.Players[1] = "bench";
  g->processUpdateGame(roster);
  g->Start(7);
  shared.SetCurrentGame(g);
  std::thread loop([&] { (void)gui.Run(); });
  while (screen->Shows() < 1) std::this_thread::yield();
  bool left = true;
  for (auto _ : state) {
    const int before = screen->Shows();
    screen->InjectKey(widgets::RuneKey(left ? U'h' : U'l'));
    left = !left;
    // The first frame after the key that changed cells shows the moved piece.
    while (screen->Shows() <= before || screen->LastShowChanges() == 0) std::this_thread::yield();
  }
  app->Stop();
  loop.join();
  g->Shutdown();
}
BENCHMARK(BM_KeyToFlush)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brikal::client

BENCHMARK_MAIN();
