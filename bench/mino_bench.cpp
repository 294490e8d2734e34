// Cost of the playfield's hot paths: writing the JSON form, generating shapes, moving.
#include <benchmark/benchmark.h>

#include "mino/matrix.h"

namespace {

using namespace brikal::mino;

std::shared_ptr<Matrix> playfield() {
  auto m = NewMatrix(10, 20, 4, std::make_shared<brikal::event::EventQueue>(10), nullptr, MatrixStandard);
  m->AttachBag(NewBag(1, Generate(4).value(), 10));
  m->PlayerName = "Anonymous";
  for (int64_t x = 0; x < 9; ++x) m->M[I(x, 0, 10)] = BlockGarbage;
  m->TakePiece();
  return m;
}

void BM_AppendJSON(benchmark::State& state) {
  auto m = playfield();
  std::string out;
  for (auto _ : state) {
    out.clear();
    m->AppendJSON(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_AppendJSON);

void BM_Generate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Generate(static_cast<int>(state.range(0))).ok());
}
BENCHMARK(BM_Generate)->Arg(4)->Arg(7);

void BM_MoveAndDraw(benchmark::State& state) {
  auto m = playfield();
  int dx = 1;
  for (auto _ : state) {
    if (!m->MovePiece(dx, 0)) dx = -dx;
    m->DrawPieces();
  }
}
BENCHMARK(BM_MoveAndDraw);

}  // namespace

BENCHMARK_MAIN();
