// Matrix rendering. Everything here is string building: no widget is touched.
#include "client/render.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "client/layout.h"
#include "widgets/markup.h"

namespace brikal::client {
namespace {

constexpr const char* kColors[16] = {
    "#000000", "#999999", "#6e7bc3", "#6bbaba", "#ba6b6b", "#b1b16b", "#a16ba8", "#6bb76b",
    "#c3806c", "#2864ff", "#00eeee", "#ee0000", "#dddd00", "#c000cc", "#00e900", "#ff7308",
};

// Where the terminal has 16 colours or fewer, the colours above collapse (O and L both
// yellow, ghosts like live pieces, garbage like the borders): the pieces take the basic
// colours in their usual values, so each maps to a palette entry of its own, and what colour
// cannot tell apart a glyph does.
struct Look {
  const char* color;
  const char* glyph;  // one cell of a cell drawn whole
};
constexpr const char* kBlock = "█";
constexpr const char* kGhostGlyph = "░";

// Index: the block. Sixteen colours: bright pieces, their normal variants as shaded ghosts,
// grey garbage.
constexpr Look k16[16] = {
    {"#000000", kBlock},      {"#7f7f7f", kBlock},      {"#0000ee", kGhostGlyph}, {"#00cdcd", kGhostGlyph},
    {"#cd0000", kGhostGlyph}, {"#cdcd00", kGhostGlyph}, {"#cd00cd", kGhostGlyph}, {"#00cd00", kGhostGlyph},
    {"#cdcd00", kGhostGlyph}, {"#5c5cff", kBlock},      {"#00ffff", kBlock},      {"#ff0000", kBlock},
    {"#ffff00", kBlock},      {"#ff00ff", kBlock},      {"#00ff00", kBlock},      {"#cdcd00", kBlock},
};
// Eight colours: seven pieces in six colours, so L is yellow with a glyph of its own; ghosts
// shaded; garbage white and shaded, unlike any piece and unlike the borders' lines.
constexpr Look k8[16] = {
    {"#000000", kBlock},      {"#e5e5e5", "▒"},         {"#0000ee", kGhostGlyph}, {"#00cdcd", kGhostGlyph},
    {"#cd0000", kGhostGlyph}, {"#cdcd00", kGhostGlyph}, {"#cd00cd", kGhostGlyph}, {"#00cd00", kGhostGlyph},
    {"#cdcd00", kGhostGlyph}, {"#0000ee", kBlock},      {"#00cdcd", kBlock},      {"#cd0000", kBlock},
    {"#cdcd00", kBlock},      {"#cd00cd", kBlock},      {"#00cd00", kBlock},      {"#cdcd00", "▓"},
};

Look LookOf(mino::Block b, int colors) {
  const auto v = static_cast<int64_t>(b);
  const std::size_t i = static_cast<std::size_t>((v >= 0 && v < 16) ? v : mino::BlockGarbage);
  if (colors > 16) return {kColors[i], kBlock};
  return colors > 8 ? k16[i] : k8[i];
}

bool Textured(const Look& l) { return l.glyph != kBlock; }

// One text cell of scale 1: two matrix cells, the upper as the background of a lower half
// block. A shaded look fills the cell when the other half is empty or the same; next to
// something else it gives way to colour alone, and a ghost then shows nothing rather than
// pass for a live piece.
struct HalfLook {
  const char* glyph;
  const char* fg;
  const char* bg;
};
HalfLook DecideHalf(mino::Block upper, mino::Block lower, int colors) {
  const Look u = LookOf(upper, colors), l = LookOf(lower, colors);
  if (Textured(u) || Textured(l)) {
    const Look* whole = nullptr;
    if (upper == lower || lower == mino::BlockNone) whole = Textured(u) ? &u : nullptr;
    if (!whole && (upper == lower || upper == mino::BlockNone)) whole = Textured(l) ? &l : nullptr;
    if (whole) return {whole->glyph, whole->color, "#000000"};
  }
  return {"▄", mino::IsGhost(lower) && Textured(l) ? "#000000" : l.color,
          mino::IsGhost(upper) && Textured(u) ? "#000000" : u.color};
}

void HalfCell(std::string& out, mino::Block upper, mino::Block lower, int colors) {
  const HalfLook h = DecideHalf(upper, lower, colors);
  out += '[';
  out += h.fg;
  out += ':';
  out += h.bg;
  out += ']';
  out += h.glyph;
  out += "[#FFFFFF:#000000]";
}

widgets::Color Hex(const char* s) {
  widgets::Color c = 0;
  for (int i = 1; i <= 6; ++i) {
    const char d = s[i];
    c = c * 16 + static_cast<widgets::Color>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
  }
  return c;
}

char32_t Rune(const char* utf8Text) {
  std::size_t i = 0;
  return utf8::Next(utf8Text, i);
}

constexpr const char* kHorizontal = "─";
constexpr const char* kVertical = "│";

void Repeat(std::string& out, const char* s, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out += s;
}

void BorderLine(std::string& out, const MatrixList& ms, int factor, const char* left, const char* right) {
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (i > 0) out += "  ";
    out += left;
    Repeat(out, kHorizontal, factor * ms[i]->W);
    out += right;
  }
  out += '\n';
}

struct Edges {
  const char* left;
  const char* right;
};

Edges EdgesOf(mino::MatrixType type, int scale, int64_t pieceWidth) {
  switch (type) {
    case mino::MatrixStandard: return {kVertical, kVertical};
    case mino::MatrixPreview: return {(scale == 1 || pieceWidth < 4) ? " " : "", ""};
    default: return {"", ""};
  }
}

// One text line of every matrix; row is the upper matrix row shown on it.
void CellLine(std::string& out, const MatrixList& ms, const Edges& e, int scale, int64_t row, int colors) {
  for (std::size_t i = 0; i < ms.size(); ++i) {
    const mino::Matrix& m = *ms[i];
    m.AssertHeld();
    if (i > 0) out += "  ";
    out += e.left;
    for (int64_t x = 0; x < m.W; ++x) {
      if (scale == 1) {
        HalfCell(out, m.Block(x, row), m.Block(x, row - 1), colors);
      } else {
        const Look look = LookOf(m.Block(x, row), colors);
        out += '[';
        out += look.color;
        out += ']';
        for (int k = 0; k < (scale == 2 ? 2 : 4); ++k) out += look.glyph;
        out += "[#FFFFFF]";
      }
    }
    out += e.right;
  }
}

}  // namespace

const char* BlockColor(mino::Block b) {
  const auto v = static_cast<int64_t>(b);
  return (v >= 0 && v < 16) ? kColors[v] : kColors[mino::BlockGarbage];
}

void RenderMatrixes(std::string& out, const MatrixList& matrixes, int uiScale, bool detailsShown, int colors) {
  out.clear();
  if (matrixes.empty()) return;
  const mino::Matrix& first = *matrixes.front();
  const int64_t h = first.H;
  const mino::MatrixType type = first.Type;
  int scale = uiScale < 1 ? 1 : (uiScale > 3 ? 3 : uiScale);
  if (type == mino::MatrixPreview) {
    out += '\n';
    if (scale == 3) out += '\n';
  } else if (type == mino::MatrixCustom) {
    scale = 1;
  }
  const int factor = ScaleFactor(scale);

  // All of them locked while the line is made (the analysis cannot follow a list of locks:
  // the helpers below assert each one).
  std::vector<std::unique_ptr<mino::MatrixLock>> locks;
  locks.reserve(matrixes.size());
  for (const auto& m : matrixes) {
    locks.push_back(std::make_unique<mino::MatrixLock>(*m));
    m->AssertHeld();
    m->DrawPiecesL();
  }
  first.AssertHeld();
  // The bag is replaced at each match start by the command task: read it under the lock.
  int64_t pieceWidth = 0;
  if (type == mino::MatrixPreview && first.Bag) pieceWidth = first.Bag->Next().Size().first;
  const bool standard = type == mino::MatrixStandard;
  const bool decorative = type == mino::MatrixCustom;
  if (standard) BorderLine(out, matrixes, factor, "┌", "┐");
  const Edges edges = EdgesOf(type, scale, pieceWidth);
  if (scale == 1) {
    for (int64_t y = h - 1; y >= 0; y -= 2) {
      CellLine(out, matrixes, edges, 1, y, colors);
      if (!(decorative && y <= 1)) out += '\n';
    }
  } else {
    for (int64_t y = h - 1; y >= 0; --y) {
      for (int rep = 0; rep < (scale == 3 ? 2 : 1); ++rep) {
        CellLine(out, matrixes, edges, scale, y, colors);
        if (!(decorative && y == 0)) out += '\n';
      }
    }
  }
  if (standard) {
    BorderLine(out, matrixes, factor, "└", "┘");
    for (std::size_t i = 0; i < matrixes.size(); ++i) {
      if (i > 0) out += "  ";
      matrixes[i]->AssertHeld();
      RenderPlayerDetails(out, *matrixes[i], scale, detailsShown);
    }
  }
}

void RenderPlayfield(widgets::MatrixView& view, mino::Matrix& m, int uiScale, bool detailsShown, int colors) {
  const int scale = uiScale < 1 ? 1 : (uiScale > 3 ? 3 : uiScale);
  const int factor = ScaleFactor(scale);
  const int w = static_cast<int>(factor * m.W) + 2;
  constexpr widgets::Color kWhite = 0xFFFFFF, kBlack = 0x000000;
  mino::MatrixLock lock(m);
  m.DrawPiecesL();
  const int64_t h = m.H;
  const int rows = static_cast<int>(scale == 1 ? (h + 1) / 2 : (scale == 2 ? h : 2 * h));
  view.Reset(w, rows + 3);
  auto frame = [&](int y, char32_t left, char32_t right) {
    view.Set(0, y, left, kWhite, widgets::kDefaultColor);
    for (int x = 1; x < w - 1; ++x) view.Set(x, y, U'─', kWhite, widgets::kDefaultColor);
    view.Set(w - 1, y, right, kWhite, widgets::kDefaultColor);
  };
  frame(0, U'┌', U'┐');
  for (int r = 0; r < rows; ++r) {
    const int y = r + 1;
    view.Set(0, y, U'│', kWhite, widgets::kDefaultColor);
    view.Set(w - 1, y, U'│', kWhite, widgets::kDefaultColor);
    for (int64_t x = 0; x < m.W; ++x) {
      const int cx = 1 + static_cast<int>(x) * factor;
      if (scale == 1) {
        const int64_t row = h - 1 - 2 * r;
        const HalfLook half = DecideHalf(m.Block(x, row), m.Block(x, row - 1), colors);
        const char32_t glyph = Rune(half.glyph);
        const widgets::Color fg = Hex(half.fg), bg = Hex(half.bg);
        // Two halves of one colour are a space on it: fewer bytes, the same picture.
        if (glyph == U'▄' && fg == bg) {
          view.Set(cx, y, U' ', widgets::kDefaultColor, bg);
        } else {
          view.Set(cx, y, glyph, fg, bg);
        }
        continue;
      }
      const int64_t row = h - 1 - (scale == 2 ? r : r / 2);
      const Look look = LookOf(m.Block(x, row), colors);
      // A whole block is a space on its colour: the same picture in a third of the bytes.
      const bool solid = !Textured(look);
      for (int k = 0; k < factor; ++k) {
        if (solid) {
          view.Set(cx + k, y, U' ', widgets::kDefaultColor, Hex(look.color));
        } else {
          view.Set(cx + k, y, Rune(look.glyph), Hex(look.color), kBlack);
        }
      }
    }
  }
  frame(rows + 1, U'└', U'┘');
  const std::string line = PlayerLine(m, scale, detailsShown);
  std::size_t i = 0;
  for (int x = 0; i < line.size(); ++x) view.Set(x, rows + 2, utf8::Next(line, i), kWhite, widgets::kDefaultColor);
}

void RenderPlayerDetails(std::string& out, const mino::Matrix& m, int scale, bool detailsShown) {
  out += widgets::EscapeMarkup(PlayerLine(m, scale, detailsShown));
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

void AppendSideFigures(std::string& out, const SideFigures& f, int uiScale) {
  static const char* const kFormats[3] = {
      " Combo\n   %" PRId64 "\n\n Timer\n   %.0f\n\nPending\n   %" PRId64 "\n\n Speed\n  %s",
      "\n Combo\n\n   %" PRId64 "\n\n\n Timer\n\n   %.0f\n\n\nPending\n\n   %" PRId64 "\n\n\n Speed\n\n  %s",
      "\n\n\n\n\n    Combo\n\n      %" PRId64 "\n\n\n\n\n\n    Timer\n\n      %.0f\n\n\n\n\n\n   Pending\n\n      %" PRId64
      "\n\n\n\n\n\n    Speed\n\n     %s",
  };
  const int scale = uiScale < 1 ? 1 : (uiScale > 3 ? 3 : uiScale);
  const std::string speed = (f.speed < 100 ? " " : "") + std::to_string(f.speed);
  char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, kFormats[scale - 1], f.combo, f.timer, f.pending, speed.c_str());
#pragma GCC diagnostic pop
  out += buf;
}

}  // namespace brikal::client
