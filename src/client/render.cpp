// Matrix rendering: cells written into matrix views. Nothing here parses or builds markup.
#include "client/render.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "client/drawn_cells.h"
#include "client/layout.h"

namespace brikal::client {
namespace {

using widgets::Color;
using widgets::kDefaultColor;

constexpr Color kColors[16] = {
    0x000000, 0x999999, 0x6e7bc3, 0x6bbaba, 0xba6b6b, 0xb1b16b, 0xa16ba8, 0x6bb76b,
    0xc3806c, 0x2864ff, 0x00eeee, 0xee0000, 0xdddd00, 0xc000cc, 0x00e900, 0xff7308,
};
constexpr Color kWhite = 0xFFFFFF, kBlack = 0x000000;

// Where the terminal has 16 colours or fewer, the colours above collapse (O and L both
// yellow, ghosts like live pieces, garbage like the borders): the pieces take the basic
// colours in their usual values, so each maps to a palette entry of its own, and what colour
// cannot tell apart a glyph does.
struct Look {
  Color color;
  char32_t glyph;  // one cell of a cell drawn whole
};
constexpr char32_t kBlock = U'█';
constexpr char32_t kGhostGlyph = U'░';

// Index: the block. Sixteen colours: bright pieces, their normal variants as shaded ghosts,
// grey garbage.
constexpr Look k16[16] = {
    {0x000000, kBlock},      {0x7f7f7f, kBlock},      {0x0000ee, kGhostGlyph}, {0x00cdcd, kGhostGlyph},
    {0xcd0000, kGhostGlyph}, {0xcdcd00, kGhostGlyph}, {0xcd00cd, kGhostGlyph}, {0x00cd00, kGhostGlyph},
    {0xcdcd00, kGhostGlyph}, {0x5c5cff, kBlock},      {0x00ffff, kBlock},      {0xff0000, kBlock},
    {0xffff00, kBlock},      {0xff00ff, kBlock},      {0x00ff00, kBlock},      {0xcdcd00, kBlock},
};
// Eight colours: six colours for seven pieces, so L takes white; ghosts shaded; garbage white
// and shaded, unlike any piece and unlike the borders' lines.
constexpr Look k8[16] = {
    {0x000000, kBlock},      {0xe5e5e5, U'▒'},        {0x0000ee, kGhostGlyph}, {0x00cdcd, kGhostGlyph},
    {0xcd0000, kGhostGlyph}, {0xcdcd00, kGhostGlyph}, {0xcd00cd, kGhostGlyph}, {0x00cd00, kGhostGlyph},
    {0xcdcd00, kGhostGlyph}, {0x0000ee, kBlock},      {0x00cdcd, kBlock},      {0xcd0000, kBlock},
    {0xcdcd00, kBlock},      {0xcd00cd, kBlock},      {0x00cd00, kBlock},      {0xe5e5e5, kBlock},
};

std::size_t BlockIndex(mino::Block b) {
  const auto v = static_cast<int64_t>(b);
  return static_cast<std::size_t>((v >= 0 && v < 16) ? v : mino::BlockGarbage);
}

Look LookOf(mino::Block b, int colors) {
  const std::size_t i = BlockIndex(b);
  if (colors > 16) return {kColors[i], kBlock};
  return colors > 8 ? k16[i] : k8[i];
}

bool Textured(const Look& l) { return l.glyph != kBlock; }

// One text cell of scale 1: two matrix cells, the upper as the background of a lower half
// block; two halves of one colour are a space on it. A shaded look fills the cell only when
// both halves hold the same block. Next to another half it takes one quadrant of its own
// half (upper left, lower right: together a checker) and the rest of the cell shows the
// other half, so it never looks two rows tall, never vanishes and never passes for a plain
// block of its colour (garbage on eight colours, white like the borders, included). Two
// different shaded looks cannot both keep their shade in two colours: the lower keeps it.
void PutHalves(widgets::MatrixView& view, int x, int y, mino::Block upper, mino::Block lower, int colors) {
  const Look u = LookOf(upper, colors), l = LookOf(lower, colors);
  if (Textured(u) && u.color == l.color && u.glyph == l.glyph) {
    view.Set(x, y, u.glyph, u.color, kBlack);
  } else if (Textured(l)) {
    view.Set(x, y, U'▗', l.color, u.color);
  } else if (Textured(u)) {
    view.Set(x, y, U'▘', u.color, l.color);
  } else if (l.color == u.color) {
    view.Set(x, y, U' ', kDefaultColor, u.color);
  } else {
    view.Set(x, y, U'▄', l.color, u.color);
  }
}

// n text cells of one matrix cell at scale 2 or 3. A whole block is a space on its colour.
void PutWhole(widgets::MatrixView& view, int x, int y, int n, mino::Block b, int colors) {
  const Look look = LookOf(b, colors);
  for (int k = 0; k < n; ++k) {
    if (Textured(look)) {
      view.Set(x + k, y, look.glyph, look.color, kBlack);
    } else {
      view.Set(x + k, y, U' ', kDefaultColor, look.color);
    }
  }
}

// The layout of a row of matrixes, as the first decides it.
struct Shape {
  mino::MatrixType type = mino::MatrixStandard;
  int scale = 1, factor = 1;
  int64_t h = 0;     // visible matrix rows
  int top = 0;       // rows before the cells: a playfield's frame, a preview's blank lines
  int cellRows = 0;  // text rows of cells
  int left = 0, right = 0;  // edge columns of each matrix
  int rows = 0;      // all text rows
};

constexpr int kGap = 2;  // columns between two matrixes

Shape ShapeOf(mino::Matrix& first, int uiScale) {
  Shape s;
  s.type = first.Type;
  s.scale = first.Type == mino::MatrixCustom ? 1 : std::clamp(uiScale, 1, 3);
  s.factor = ScaleFactor(s.scale);
  s.h = first.H;
  s.cellRows = static_cast<int>(s.scale == 1 ? (s.h + 1) / 2 : (s.scale == 2 ? s.h : 2 * s.h));
  switch (s.type) {
    case mino::MatrixStandard:
      s.top = 1;
      s.left = s.right = 1;
      s.rows = s.cellRows + 3;  // frame, cells, frame, player line
      break;
    case mino::MatrixPreview: {
      s.top = s.scale == 3 ? 2 : 1;
      // The bag is replaced at each match start by the command task: read it under the lock.
      int64_t pieceWidth = 0;
      {
        mino::MatrixLock lock(first);
        if (first.Bag) pieceWidth = first.Bag->Next().Size().first;
      }
      s.left = (s.scale == 1 || pieceWidth < 4) ? 1 : 0;
      s.rows = s.top + s.cellRows;
      break;
    }
    default: s.rows = s.cellRows; break;
  }
  return s;
}

int WidthOf(const Shape& s, const mino::Matrix& m) { return s.left + static_cast<int>(s.factor * m.W) + s.right; }

void Frame(widgets::MatrixView& view, int x0, int w, int y, char32_t left, char32_t right) {
  view.Set(x0, y, left, kWhite, kDefaultColor);
  for (int x = x0 + 1; x < x0 + w - 1; ++x) view.Set(x, y, U'─', kWhite, kDefaultColor);
  view.Set(x0 + w - 1, y, right, kWhite, kDefaultColor);
}

// One matrix at column x0, under its lock.
void PaintMatrix(widgets::MatrixView& view, int x0, const Shape& s, mino::Matrix& m, const RenderStyle& style) {
  const int w = WidthOf(s, m);
  thread_local DrawnCells drawn;
  mino::MatrixLock lock(m);
  drawn.From(m);
  const bool standard = s.type == mino::MatrixStandard;
  if (standard) Frame(view, x0, w, 0, U'┌', U'┐');
  for (int r = 0; r < s.cellRows; ++r) {
    const int y = s.top + r;
    if (standard) {
      view.Set(x0, y, U'│', kWhite, kDefaultColor);
      view.Set(x0 + w - 1, y, U'│', kWhite, kDefaultColor);
    }
    for (int64_t x = 0; x < m.W; ++x) {
      const int cx = x0 + s.left + static_cast<int>(x) * s.factor;
      if (s.scale == 1) {
        const int64_t row = s.h - 1 - 2 * r;
        PutHalves(view, cx, y, drawn.At(x, row), drawn.At(x, row - 1), style.colors);
      } else {
        PutWhole(view, cx, y, s.factor, drawn.At(x, s.h - 1 - (s.scale == 2 ? r : r / 2)), style.colors);
      }
    }
  }
  if (!standard) return;
  Frame(view, x0, w, s.top + s.cellRows, U'└', U'┘');
  view.Print(x0, s.top + s.cellRows + 1, PlayerLine(m, s.scale, style.detailsShown), kWhite, kDefaultColor);
}

// The matrixes from row y0 of a view already sized for them.
void PaintMatrixes(widgets::MatrixView& view, const Shape& s, const MatrixList& ms, const RenderStyle& style) {
  int x0 = 0;
  for (const auto& m : ms) {
    PaintMatrix(view, x0, s, *m, style);
    x0 += WidthOf(s, *m) + kGap;
  }
}

int WidthOf(const Shape& s, const MatrixList& ms) {
  int w = 0;
  for (const auto& m : ms) w += WidthOf(s, *m) + kGap;
  return ms.empty() ? 0 : w - kGap;
}

}  // namespace

Color BlockColor(mino::Block b) { return kColors[BlockIndex(b)]; }

void RenderMatrixes(widgets::MatrixView& view, const MatrixList& matrixes, const RenderStyle& style) {
  if (matrixes.empty()) {
    view.Reset(0, 0);
    return;
  }
  const Shape s = ShapeOf(*matrixes.front(), style.scale);
  view.Reset(WidthOf(s, matrixes), s.rows);
  PaintMatrixes(view, s, matrixes, style);
}

void RenderSidePanel(widgets::MatrixView& view, const std::shared_ptr<mino::Matrix>& preview,
                     const SideFigures& figures, const RenderStyle& style) {
  const Shape s = ShapeOf(*preview, style.scale);
  const std::string text = SideFiguresText(figures, style.scale);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  int w = WidthOf(s, *preview);
  for (std::string_view line : lines) w = std::max(w, static_cast<int>(utf8::Count(line)));
  view.Reset(w, s.rows + static_cast<int>(lines.size()));
  PaintMatrixes(view, s, {preview}, style);
  for (std::size_t i = 0; i < lines.size(); ++i)
    view.Print(0, s.rows + static_cast<int>(i), lines[i], kWhite, kDefaultColor);
}

std::string PlayerLine(const mino::Matrix& m, int scale, bool detailsShown) {
  const int64_t width = ScaleFactor(scale) * m.W;
  std::string text;
  if (detailsShown) {
    char buf[96];
    std::snprintf(buf, sizeof buf, scale == 1 ? "%" PRId64 "/%" PRId64 " @ %" PRId64 : "%" PRId64 " / %" PRId64 "  @  %" PRId64,
                  m.GarbageSent, m.GarbageReceived, m.Speed);
    text = buf;
  } else {
    text = m.PlayerName;
  }
  // Names come from other people: cut by runes, so a name is never split inside a character,
  // and padded by runes, so the line keeps its width in cells.
  const int64_t runes = static_cast<int64_t>(utf8::Count(text));
  std::string shown(width >= 0 && runes > width ? utf8::Prefix(text, static_cast<std::size_t>(width)) : text);
  shown = utf8::Repair(shown);
  const int64_t len = static_cast<int64_t>(utf8::Count(shown));
  const int64_t before = (width - len) / 2 + 1;
  std::string out(static_cast<std::size_t>(before < 0 ? 0 : before), ' ');
  out += shown;
  const int64_t after = width + 2 - before - len;
  if (after > 0) out.append(static_cast<std::size_t>(after), ' ');
  return out;
}

SideFigures FiguresOf(const mino::Matrix& m, mino::TimePoint now) {
  SideFigures f;
  if (m.Combo > 0 && m.ComboEnd > now) {
    f.combo = m.Combo;
    f.timer = std::chrono::duration<double>(m.ComboEnd - now).count() + 1;
  }
  f.pending = m.PendingGarbage;
  f.speed = m.Speed;
  return f;
}

std::string SideFiguresText(const SideFigures& f, int uiScale) {
  static const char* const kFormats[3] = {
      " Combo\n   %" PRId64 "\n\n Timer\n   %.0f\n\nPending\n   %" PRId64 "\n\n Speed\n  %s",
      "\n Combo\n\n   %" PRId64 "\n\n\n Timer\n\n   %.0f\n\n\nPending\n\n   %" PRId64 "\n\n\n Speed\n\n  %s",
      "\n\n\n\n\n    Combo\n\n      %" PRId64 "\n\n\n\n\n\n    Timer\n\n      %.0f\n\n\n\n\n\n   Pending\n\n      %" PRId64
      "\n\n\n\n\n\n    Speed\n\n     %s",
  };
  const int scale = std::clamp(uiScale, 1, 3);
  const std::string speed = (f.speed < 100 ? " " : "") + std::to_string(f.speed);
  char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, kFormats[scale - 1], f.combo, f.timer, f.pending, speed.c_str());
#pragma GCC diagnostic pop
  return buf;
}

}  // namespace brikal::client
