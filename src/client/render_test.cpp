#include "client/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/utf8.h"
#include "mino/rules.h"
#include "widgets/matrix_view.h"
#include "widgets/ncurses_keys.h"
#include "widgets/screen_memory.h"
#include "widgets/test_support.h"

namespace brikal::client {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using mino::Block;
using widgets::testing::HasColour;

// The common playfield is 10 wide and 20 visible rows high, so the rows shown are 0 to 19 and row
// 20 is the first hidden one. The name feeds the player line below the frame.
std::shared_ptr<mino::Matrix> Standard(const std::string& name = "") {
  auto m = mino::NewMatrix(10, 20, 4, std::make_shared<event::EventQueue>(10), nullptr, mino::MatrixStandard);
  m->PlayerName = name;
  return m;
}

// getline yields no extra entry for a final line break, so a test that cares how the text ends
// looks at out.back() as well. A leading break does count: "\n x" gives two lines, the first
// empty.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(s);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Renders the matrixes into a matrix view and shows it on a memory screen, as the game
// screen would.
std::unique_ptr<widgets::MemoryScreen> Show(const MatrixList& ms, int w, int h, RenderStyle style = {}) {
  widgets::MatrixView view;
  RenderMatrixes(view, ms, style);
  auto screen = std::make_unique<widgets::MemoryScreen>(w, h);
  widgets::Render(*screen, view);
  return screen;
}

// The colours a text cell shows for its upper and lower halves: a space shows its background
// whole, a full block its foreground, a lower half block its background above its foreground.
std::pair<widgets::Color, widgets::Color> Halves(const widgets::MemoryScreen::Cell& c) {
  if (c.rune == U'█') return {c.fg, c.fg};
  if (c.rune == U'▄') return {c.bg, c.fg};
  return {c.bg, c.bg};
}

TEST(RenderMatrixes, StandardAtEachScale) {
  struct Case { int scale, lines, width; };
  const Case cases[] = {{1, 13, 12}, {2, 23, 22}, {3, 43, 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    widgets::MatrixView view;
    RenderMatrixes(view, {Standard("Bob")}, {c.scale});
    const auto lines = Lines(view.Text());
    ASSERT_EQ(static_cast<int>(lines.size()), c.lines);
    ASSERT_EQ(view.Height(), c.lines) << "nothing after the player line";
    const int factor = c.scale == 3 ? 4 : c.scale;
    EXPECT_EQ(lines.front(), "┌" + Repeat("─", 10 * factor) + "┐");
    EXPECT_EQ(lines[static_cast<std::size_t>(c.lines - 2)], "└" + Repeat("─", 10 * factor) + "┘");
    EXPECT_EQ(lines.back().back(), ' ') << "the player line is padded to the width";
    EXPECT_EQ(lines[1], "│" + Repeat(" ", 10 * factor) + "│");
    EXPECT_EQ(static_cast<int>(utf8::Count(lines.back())), c.width);
    EXPECT_EQ(view.Width(), c.width);

    // On screen: every line is exactly the column width, empty cells are black, not default.
    auto screen = Show({Standard("Bob")}, 60, 50, {c.scale});
    EXPECT_EQ(screen->Row(0).substr(0, 3), "┌");
    EXPECT_EQ(screen->At(c.width - 1, 1).rune, U'│');
    EXPECT_EQ(screen->At(c.width, 1).rune, U' ');
    for (int x = 1; x < c.width - 1; ++x) {
      EXPECT_EQ(Halves(screen->At(x, 1)), std::pair(0x000000u, 0x000000u)) << x;
    }
    const std::string player = screen->Row(c.lines - 1);
    EXPECT_THAT(player, HasSubstr("Bob"));
  }
}

TEST(RenderMatrixes, CellColoursAndHalfBlocks) {
  auto m = Standard();
  ASSERT_TRUE(mino::SetBlock(*m, 0, 0, mino::BlockSolidRed));   // bottom row
  ASSERT_TRUE(mino::SetBlock(*m, 1, 1, mino::BlockGarbage));    // row above, next column
  ASSERT_TRUE(mino::SetBlock(*m, 9, 19, mino::BlockSolidCyan)); // top visible row
  auto screen = Show({m}, 20, 14);
  // Bottom cell line is screen row 10: lower halves show row 0, upper halves row 1.
  EXPECT_EQ(screen->At(1, 10).rune, U'▄');
  EXPECT_EQ(screen->At(1, 10).fg, 0xee0000u);
  EXPECT_EQ(screen->At(1, 10).bg, 0x000000u);
  EXPECT_EQ(screen->At(2, 10).bg, 0x999999u);
  EXPECT_EQ(screen->At(10, 1).bg, 0x00eeeeu);
  // The buffer rows above the visible field are never shown.
  ASSERT_TRUE(mino::SetBlock(*m, 4, 20, mino::BlockSolidBlue));
  EXPECT_FALSE(HasColour(*Show({m}, 20, 14), 0x2864ffu));
}

TEST(RenderMatrixes, OddHeightDrawsGreyLowerHalves) {
  auto m = mino::NewMatrix(3, 3, 0, nullptr, nullptr, mino::MatrixCustom);
  widgets::MatrixView view;
  RenderMatrixes(view, {m}, {3});  // decorative: always scale 1
  ASSERT_EQ(view.Height(), 2) << "a decorative matrix has no line after its cells";
  ASSERT_EQ(view.Width(), 3);
  for (int x = 0; x < 3; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(view.At(x, 0).rune, U' ');
    EXPECT_EQ(view.At(x, 0).bg, 0x000000u);
    EXPECT_EQ(view.At(x, 1), (widgets::StyledRune{U'▄', 0x999999u, 0x000000u}));
  }
}

TEST(RenderMatrixes, SideBySideWithGap) {
  widgets::MatrixView view;
  RenderMatrixes(view, {Standard("a"), Standard("b")}, {1});
  const auto lines = Lines(view.Text());
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "┌" + Repeat("─", 10) + "┐  ┌" + Repeat("─", 10) + "┐");
  EXPECT_EQ(static_cast<int>(utf8::Count(lines.back())), 12 + 2 + 12);
  EXPECT_THAT(lines.back(), HasSubstr("a"));
  EXPECT_EQ(lines.back().substr(lines.back().size() - 12), "     b      ");
}

TEST(RenderMatrixes, PreviewShowsNextPiece) {
  auto preview = mino::NewMatrix(4, 2, 0, nullptr, nullptr, mino::MatrixPreview);
  auto minos = mino::Generate(4);
  ASSERT_TRUE(minos.ok());
  preview->AttachBag(mino::NewBag(1, minos.value(), 10));
  const mino::Mino next = preview->Bag->Next();
  auto piece = mino::NewPiece(next, {0, 0});
  ASSERT_TRUE(mino::Add(*preview, *piece, piece->Solid, {0, 0}).ok());
  auto edge = [](const widgets::StyledRune& c) { return c.rune == U' ' && widgets::IsDefault(c.bg); };
  widgets::MatrixView view;
  RenderMatrixes(view, {preview}, {1});
  ASSERT_EQ(view.Height(), 2);  // the leading empty line and one cell line
  EXPECT_EQ(Lines(view.Text())[0], "     ") << "an empty first line";
  EXPECT_EQ(view.Width(), 5);
  EXPECT_TRUE(edge(view.At(0, 1))) << "a space edge before the cells";
  EXPECT_TRUE(HasColour(*Show({preview}, 8, 2), BlockColor(piece->Solid)));
  widgets::MatrixView big;
  RenderMatrixes(big, {preview}, {3});
  ASSERT_EQ(big.Height(), 2 + 4);
  EXPECT_EQ(Lines(big.Text())[1], Lines(big.Text())[0]) << "two empty lines at scale 3";
  const bool wide = next.Size().first >= 4;
  EXPECT_EQ(edge(big.At(0, 2)), !wide) << "at scale 3 the space edge is left out for a piece 4 wide";
  EXPECT_EQ(big.Width(), 16 + (wide ? 0 : 1));
}

TEST(PlayerLine, NamesAndFigures) {
  auto m = Standard();
  struct Case { std::string name; int scale; bool details; std::string want; };
  mino::MatrixLock lock(*m);
  m->GarbageSent = 3;
  m->GarbageReceived = 12;
  m->Speed = 40;
  const Case cases[] = {
      {"", 1, false, std::string(12, ' ')},
      {"Bob", 1, false, "    Bob     "},
      {"abcdefghijkl", 1, false, " abcdefghij "},
      {"Bob", 2, false, std::string(9, ' ') + "Bob" + std::string(10, ' ')},
      {"x", 1, true, " 3/12 @ 40  "},
      {"x", 2, true, "    3 / 12  @  40     "},
      {"[#ff0000]", 1, false, " [#ff0000]  "},  // shown as typed, never as a colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.scale));
    m->PlayerName = c.name;
    EXPECT_EQ(PlayerLine(*m, c.scale, c.details), c.want);
  }
}

TEST(PlayerLine, DrawnAsTypedUnderThePlayfield) {
  auto m = Standard("[#ff0000]");
  auto screen = Show({m}, 20, 13);
  EXPECT_EQ(screen->Row(12).substr(0, 12), " [#ff0000]  ");
  EXPECT_FALSE(HasColour(*screen, 0xff0000u));
}

TEST(SideFigures, SpeedComboAndTimer) {
  struct Case { int64_t speed; const char* text; };
  const Case speeds[] = {{7, "   7"}, {42, "   42"}, {100, "  100"}, {0, "   0"}};
  for (const Case& c : speeds) {
    SCOPED_TRACE(c.speed);
    const std::string out = SideFiguresText(SideFigures{0, 0, 0, c.speed}, 1);
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.text);
  }
  auto m = Standard();
  const auto now = std::chrono::steady_clock::now();
  mino::MatrixLock lock(*m);
  m->Combo = 2;
  m->ComboEnd = now + std::chrono::milliseconds(2300);
  m->PendingGarbage = 4;
  SideFigures f = FiguresOf(*m, now);
  EXPECT_EQ(SideFiguresText(f, 1), " Combo\n   2\n\n Timer\n   3\n\nPending\n   4\n\n Speed\n   0");
  m->ComboEnd = now - std::chrono::milliseconds(1);  // ran out
  f = FiguresOf(*m, now);
  EXPECT_EQ(f.combo, 0);
  EXPECT_EQ(f.timer, 0);
  const std::string out = SideFiguresText(f, 3);
  EXPECT_THAT(out, HasSubstr("    Combo\n\n      0\n"));
  EXPECT_EQ(out.substr(0, 5), "\n\n\n\n\n");
}

// The side panel: the preview's rows, then the figures' lines from the row after them.
TEST(RenderSidePanel, PreviewThenFigures) {
  auto preview = mino::NewMatrix(4, 2, 0, nullptr, nullptr, mino::MatrixPreview);
  widgets::MatrixView view;
  RenderSidePanel(view, preview, SideFigures{2, 0, 4, 40}, {1});
  const auto lines = Lines(view.Text());
  ASSERT_EQ(lines.size(), 2u + 11u);
  EXPECT_EQ(lines[2].substr(0, 6), " Combo");
  EXPECT_EQ(lines[3].substr(0, 4), "   2");
  EXPECT_EQ(lines[12].substr(0, 5), "   40");
}

// Every block shows where it lies, in its colour, at each scale: at scale 1 a text cell
// shows two rows, above it each cell is factor cells wide and one or two rows high.
TEST(RenderMatrixes, BlocksWhereTheyLie) {
  auto m = Standard("Bob");
  struct Placed { int x, y; Block b; };
  const Placed placed[] = {{3, 1, mino::BlockSolidRed}, {4, 2, mino::BlockGhostCyan}, {5, 3, mino::BlockSolidOrange},
                           {0, 0, mino::BlockGarbage},  {8, 0, mino::BlockGarbage},   {9, 19, mino::BlockSolidBlue}};
  for (const Placed& p : placed) ASSERT_TRUE(mino::SetBlock(*m, p.x, p.y, p.b));
  for (int scale = 1; scale <= 3; ++scale) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    const int factor = scale == 3 ? 4 : scale;
    const int w = 10 * factor + 2, rows = scale == 1 ? 10 : (scale == 2 ? 20 : 40);
    auto screen = Show({m}, w, rows + 3, {scale});
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 10; ++x) {
        Block want = mino::BlockNone;
        for (const Placed& p : placed) {
          if (p.x == x && p.y == y) want = p.b;
        }
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const int cx = 1 + factor * x;
        for (int k = 0; k < factor; ++k) {
          if (scale == 1) {
            const auto h = Halves(screen->At(cx, 1 + (19 - y) / 2));
            EXPECT_EQ(y % 2 == 1 ? h.first : h.second, BlockColor(want));
          } else {
            const int top = 1 + (19 - y) * (scale == 2 ? 1 : 2);
            EXPECT_EQ(Halves(screen->At(cx + k, top)).first, BlockColor(want));
            if (scale == 3) {
              EXPECT_EQ(Halves(screen->At(cx + k, top + 1)).first, BlockColor(want));
            }
          }
        }
      }
    }
    EXPECT_EQ(screen->At(0, 1).rune, U'│');
    EXPECT_EQ(screen->At(w - 1, rows).rune, U'│');
    EXPECT_EQ(screen->At(w - 1, rows + 1).rune, U'┘');
  }
}

// On 8 and 16 colours, as the terminal shows them (colour index and glyph): seven pieces
// with seven looks, ghosts unlike any live piece, garbage unlike pieces, ghosts and borders.
TEST(RenderMatrixes, FewColoursKeepEveryBlockApart) {
  for (int colors : {8, 16}) {
    SCOPED_TRACE(colors);
    auto m = Standard();
    for (int i = 0; i < 7; ++i) {
      mino::SetBlock(*m, i, 0, static_cast<Block>(mino::BlockSolidBlue + i));
      mino::SetBlock(*m, i, 1, static_cast<Block>(mino::BlockGhostBlue + i));
    }
    mino::SetBlock(*m, 7, 0, mino::BlockGarbage);
    auto screen = Show({m}, 22, 23, {2, false, colors});
    using LookSeen = std::pair<int, char32_t>;
    // A space on a colour looks as a full block in it.
    auto seen = [&](const widgets::MemoryScreen::Cell& c) {
      return c.rune == U' ' ? LookSeen{widgets::NearestPaletteColor(c.bg, colors), U'█'}
                            : LookSeen{widgets::NearestPaletteColor(c.fg, colors), c.rune};
    };
    auto look = [&](int x, int row) { return seen(screen->At(1 + 2 * x, 20 - row)); };
    std::set<LookSeen> solids, ghosts;
    for (int i = 0; i < 7; ++i) {
      solids.insert(look(i, 0));
      ghosts.insert(look(i, 1));
    }
    EXPECT_EQ(solids.size(), 7u);
    for (const LookSeen& g : ghosts) EXPECT_THAT(solids, Not(Contains(g))) << "a ghost looks live";
    const LookSeen garbage = look(7, 0);
    EXPECT_THAT(solids, Not(Contains(garbage)));
    EXPECT_THAT(ghosts, Not(Contains(garbage)));
    EXPECT_NE(garbage, seen(screen->At(0, 20)));
  }
}

// On 8 and 16 colours at scale 1, where one text cell shows two matrix cells: every half
// shows its block's own look whatever shares the cell, so no ghost half vanishes, garbage
// never looks like the borders (a plain white half) and a shade covering the whole cell
// appears only where both halves show it.
struct HalfSeen {
  int color = 0;
  bool shaded = false;
  friend auto operator<=>(const HalfSeen&, const HalfSeen&) = default;
};
std::ostream& operator<<(std::ostream& o, const HalfSeen& h) { return o << h.color << (h.shaded ? " shaded" : " plain"); }

TEST(RenderMatrixes, FewColoursKeepEveryHalfApart) {
  for (int colors : {8, 16}) {
    SCOPED_TRACE(colors);
    auto idx = [&](widgets::Color c) { return widgets::NearestPaletteColor(c, colors); };
    // The halves a text cell shows, as a person sees them.
    auto halves = [&](const widgets::MemoryScreen::Cell& c) -> std::pair<HalfSeen, HalfSeen> {
      switch (c.rune) {
        case U' ': return {{idx(c.bg), false}, {idx(c.bg), false}};
        case U'▄': return {{idx(c.bg), false}, {idx(c.fg), false}};
        case U'▘': return {{idx(c.fg), true}, {idx(c.bg), false}};
        case U'▗': return {{idx(c.bg), false}, {idx(c.fg), true}};
        case U'░': case U'▒': case U'▓': return {{idx(c.fg), true}, {idx(c.fg), true}};
        default: ADD_FAILURE() << "unexpected glyph " << static_cast<uint32_t>(c.rune); return {};
      }
    };
    auto cell = [&](Block upper, Block lower) {
      auto m = Standard();
      mino::SetBlock(*m, 0, 1, upper);
      mino::SetBlock(*m, 0, 0, lower);
      auto screen = Show({m}, 12, 13, {1, false, colors});
      return halves(screen->At(1, 10));
    };
    std::vector<HalfSeen> own(16);
    for (int b = 0; b < 16; ++b) own[b] = cell(static_cast<Block>(b), static_cast<Block>(b)).first;
    for (int a = 0; a < 16; ++a) {
      for (int b = 0; b < 16; ++b) {
        SCOPED_TRACE(testing::Message() << "upper " << a << ", lower " << b);
        const auto [up, low] = cell(static_cast<Block>(a), static_cast<Block>(b));
        EXPECT_EQ(low, own[b]);
        if (own[a].shaded && own[b].shaded && own[a] != own[b]) {
          EXPECT_EQ(up.color, own[a].color) << "the upper half keeps its colour";
        } else {
          EXPECT_EQ(up, own[a]);
        }
      }
    }
    const std::set<HalfSeen> solids(own.begin() + mino::BlockSolidBlue, own.end());
    EXPECT_EQ(solids.size(), 7u);
    for (int g = mino::BlockGhostBlue; g < mino::BlockSolidBlue; ++g) EXPECT_FALSE(solids.contains(own[g]));
    const HalfSeen garbage = own[mino::BlockGarbage];
    EXPECT_FALSE(solids.contains(garbage));
    for (int g = mino::BlockGhostBlue; g < mino::BlockSolidBlue; ++g) EXPECT_NE(garbage, own[g]);
    EXPECT_NE(garbage, (HalfSeen{idx(0xFFFFFF), false})) << "garbage looks like the borders";
  }
}

}  // namespace
}  // namespace brikal::client
