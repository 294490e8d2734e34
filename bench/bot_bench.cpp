// The bot's search per piece, at each level, over the positions of a real run: every
// iteration chooses for the next position (cycling), and the median and 99th percentile of
// the single choices come out as counters beside the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bot/bot.h"
#include "mino/bag.h"

namespace {

using namespace brikal::bot;
using brikal::mino::Mino;

struct Position {
  Board board;
  Mino current;
  Mino next;
};

// The positions a normal bot meets in 2,000 pieces from a seeded bag: a stack that rises
// and falls as play goes.
const std::vector<Position>& positions() {
  static const std::vector<Position> list = [] {
    std::vector<Position> out;
    auto bag = brikal::mino::NewBag(11, brikal::mino::Generate(4).value(), 10);
    Bot bot(Level::Normal, 1);
    Board board;
    for (int i = 0; i < 2000; ++i) {
      Position p{board, bag->Take(), bag->Next()};
      const auto plan = bot.Choose(p.board, p.current, p.next, 0);
      if (!plan) break;
      board = Land(board, plan->placement).after;
      out.push_back(std::move(p));
    }
    return out;
  }();
  return list;
}

void BM_Choose(benchmark::State& state) {
  const auto& list = positions();
  Bot bot(static_cast<Level>(state.range(0)), 1);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  std::size_t i = 0;
  for (auto _ : state) {
    const Position& p = list[i++ % list.size()];
    const auto start = std::chrono::steady_clock::now();
    auto plan = bot.Choose(p.board, p.current, p.next, 0);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plan);
    if (micros.size() < micros.capacity()) micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  state.SetLabel(std::string(Settings(static_cast<Level>(state.range(0))).name));
}
BENCHMARK(BM_Choose)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
