// Cost of the playfield's hot paths: writing the JSON form, generating shapes, moving.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "mino/matrix.h"
#include "mino/rules.h"

namespace {

using namespace brikal::mino;

// The process's thread count, from /proc.
double threads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stod(line.substr(8));
  }
  return 0;
}

std::shared_ptr<Matrix> playfield() {
  auto m = NewMatrix(10, 20, 4, std::make_shared<brikal::event::EventQueue>(10), nullptr, MatrixStandard);
  m->AttachBag(NewBag(1, Generate(4).value(), 10));
  m->PlayerName = "Anonymous";
  for (int64_t x = 0; x < 9; ++x) m->M[I(x, 0, 10)] = BlockGarbage;
  m->TakePiece();
  return m;
}

// A playfield taking a received copy of its cells: the same cells (arg 0), as on most
// lines a player sends, or one cell changed (arg 1).
void BM_TakeCells(benchmark::State& state) {
  Cells cells(240, BlockNone);
  std::vector<Block> copy(240, BlockNone);
  for (std::size_t i = 0; i < 90; ++i) copy[i] = static_cast<Block>(1 + i % 15);
  cells.Assign(copy);
  std::size_t n = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) {
      const std::size_t i = n++;
      copy[i % 90] = static_cast<Block>(1 + (i / 90 + i) % 15);  // a new value at each visit
    }
    benchmark::DoNotOptimize(cells.Assign(copy));
  }
}
BENCHMARK(BM_TakeCells)->Arg(0)->Arg(1);

void BM_Generate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Generate(static_cast<int>(state.range(0))).ok());
}
BENCHMARK(BM_Generate)->Arg(4)->Arg(7);

// A move, then where its ghost stands (what drawing the piece asks of the matrix).
void BM_MoveAndGhost(benchmark::State& state) {
  auto m = playfield();
  int dx = 1;
  for (auto _ : state) {
    if (!m->MovePiece(dx, 0)) dx = -dx;
    MatrixLock lock(*m);
    benchmark::DoNotOptimize(GhostPosition(*m, *m->P));
  }
}
BENCHMARK(BM_MoveAndGhost);

// A piece's life: gravity steps down to the stack, the lock delay started as it lands (a timer
// entry), then ended by a hard drop (the entry cancelled).
void BM_FallLandAndHardDrop(benchmark::State& state) {
  auto scheduler = brikal::Scheduler::Start(0, 1);
  if (!scheduler.ok()) return state.SkipWithError("no scheduler");
  auto m = playfield();
  m->SetTimers(std::make_unique<brikal::Scheduler::Group>(*scheduler));
  int64_t landed = 0;
  for (auto _ : state) {
    for (int i = 0; i < 24; ++i) m->LowerPiece();
    landed += m->P && m->P->landing;
    m->HardDropPiece();
    if (m->GameOver || m->M[I(0, 14, 10)] != BlockNone) {
      state.PauseTiming();
      m->Reset();
      m->TakePiece();
      for (int64_t x = 0; x < 9; ++x) m->M[I(x, 0, 10)] = BlockGarbage;
      state.ResumeTiming();
    }
  }
  state.counters["landings"] = static_cast<double>(landed) / static_cast<double>(state.iterations());
  state.counters["threads"] = threads();
}
BENCHMARK(BM_FallLandAndHardDrop)->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
