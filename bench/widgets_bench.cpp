// Widget toolkit benchmarks: laying out and drawing a 200x60 screen of four markup-heavy
// text views, and the bytes the ncursesw backend writes for an unchanged frame and for a
// frame where ten cells of one row changed.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "widgets/grid.h"
#include "widgets/screen_memory.h"
#include "widgets/text_view.h"

using namespace brikal::widgets;

namespace {

constexpr int kW = 200, kH = 60;
const char* kColours[] = {"#6e7bc3", "#6bbaba", "#ba6b6b", "#b1b16b", "#a86bba", "#6bba7a", "#999999"};

// A view's worth of playfield-style markup: every two-cell block has its own colour tag.
std::string MatrixText(int seed, int cols, int rows) {
  std::string s;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols / 2; ++x) {
      s += "[";
      s += kColours[(x * 3 + y + seed) % 7];
      s += ":#000000]██";
    }
    s += "[-:-]";
    if (y + 1 < rows) s += "\n";
  }
  return s;
}

struct Scene {
  std::shared_ptr<Grid> grid = std::make_shared<Grid>();
  std::shared_ptr<TextView> views[4];
  Scene() {
    grid->SetRows({-1, -1});
    grid->SetColumns({-1, -1});
    for (int i = 0; i < 4; ++i) {
      views[i] = std::make_shared<TextView>(i % 2 ? TextView::ListViewKind() : TextView::MatrixKind());
      views[i]->SetText(MatrixText(i, kW / 2, kH / 2));
      grid->AddItem(views[i], i / 2, i % 2);
    }
  }
  void Frame(Screen& s) {
    s.Clear();
    Canvas c(s);
    grid->Draw(c, c.Clip());
    s.Show();
  }
};

// Every view gets new text each frame: parse, wrap, lay out and draw everything.
void BM_LayoutAndDraw(benchmark::State& state) {
  Scene scene;
  MemoryScreen screen(kW, kH);
  std::string texts[2][4];
  for (int v = 0; v < 4; ++v)
    for (int k = 0; k < 2; ++k) texts[k][v] = MatrixText(v + k, kW / 2, kH / 2);
  int k = 0;
  for (auto _ : state) {
    k ^= 1;
    for (int v = 0; v < 4; ++v) scene.views[v]->SetText(texts[k][v]);
    scene.Frame(screen);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayoutAndDraw)->Unit(benchmark::kMicrosecond);

// The texts stay; the frame is drawn again (the application redraws after every update).
void BM_RedrawUnchanged(benchmark::State& state) {
  Scene scene;
  MemoryScreen screen(kW, kH);
  for (auto _ : state) scene.Frame(screen);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RedrawUnchanged)->Unit(benchmark::kMicrosecond);

long FileSize(std::FILE* f) {
  struct stat st {};
  fstat(fileno(f), &st);
  return static_cast<long>(st.st_size);
}

// Bytes written by the terminal backend: for the identical frame and for a 10-cell change.
void TerminalBytes(benchmark::State& state, const char* term) {
  std::FILE* out = std::tmpfile();
  std::FILE* in = std::fopen("/dev/null", "r");
  if (!out || !in) {
    state.SkipWithError("no temporary file");
    return;
  }
  auto screen = NewTerminalScreen(TerminalOptions{out, in, term, kW, kH});
  if (!screen->Init()) {
    state.SkipWithError("terminal could not be opened");
    return;
  }
  Scene scene;
  scene.Frame(*screen);
  const long first = FileSize(out);
  double same = 0, changed = 0;
  int frames = 0;
  const std::string base = MatrixText(0, kW / 2, kH / 2);
  for (auto _ : state) {
    long before = FileSize(out);
    scene.Frame(*screen);
    same += static_cast<double>(FileSize(out) - before);
    // One row of the first view: five blocks (ten cells) change colour, then change back.
    std::string text = base;
    for (int k = 0, pos = 0; k < 5; ++k) {
      pos = static_cast<int>(text.find("#", static_cast<std::size_t>(pos)) + 1);
      text.replace(static_cast<std::size_t>(pos), 6, k % 2 ? "ffffff" : "ff00ff");
    }
    scene.views[0]->SetText(text);
    before = FileSize(out);
    scene.Frame(*screen);
    changed += static_cast<double>(FileSize(out) - before);
    scene.views[0]->SetText(base);
    scene.Frame(*screen);
    ++frames;
  }
  screen->Fini();
  state.counters["first_frame_bytes"] = static_cast<double>(first);
  state.counters["same_frame_bytes"] = frames ? same / frames : 0;
  state.counters["ten_cell_bytes"] = frames ? changed / frames : 0;
  std::fclose(out);
  std::fclose(in);
}
BENCHMARK_CAPTURE(TerminalBytes, xterm_256color, "xterm-256color")->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TerminalBytes, xterm_direct, "xterm-direct")->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
