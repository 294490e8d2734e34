/*
 * Draws small matrixes and compares either the raw markup lines or the cells that a memory screen
 * shows for them. A typical test builds a matrix, places blocks, renders into a string and then
 * splits it into lines or passes it to a text view. Matrix rows count from the bottom while screen
 * rows count from the top, with the border on row and column 0, so the expected positions are
 * converted by hand. Scale 1 puts two matrix rows on one line, which changes that conversion.
 */
#include "client/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/utf8.h"
#include "widgets/matrix_view.h"
#include "widgets/ncurses_keys.h"
#include "widgets/screen_memory.h"
#include "widgets/text_view.h"

namespace brikal::client {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using mino::Block;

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

// Shows the markup in a matrix view on a memory screen, as the game screen would.
std::unique_ptr<widgets::MemoryScreen> Show(const std::string& markup, int w, int h) {
  auto screen = std::make_unique<widgets::MemoryScreen>(w, h);
  widgets::TextView view(widgets::TextView::MatrixKind());
  view.SetText(markup);
  widgets::Render(*screen, view);
  return screen;
}

TEST(RenderMatrixes, StandardAtEachScale) {
  struct Case { int scale, lines, width; };
  // At scale 1 the 20 rows fold into 10 lines, and two borders and the player line make 13; the
  // width is 10 + 2 = 12. Scale 2 gives 20 + 3 = 23 lines and 20 + 2 = 22 columns, scale 3 gives
  // 40 + 3 = 43 and 40 + 2 = 42.
  const Case cases[] = {{1, 13, 12}, {2, 23, 22}, {3, 43, 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    std::string out;
    RenderMatrixes(out, {Standard("Bob")}, c.scale, false);
    const auto lines = Lines(out);
    ASSERT_EQ(static_cast<int>(lines.size()), c.lines);
    // Scale 3 draws a block four columns wide, not three, which is why the factor is not the scale
    // itself.
    const int factor = c.scale == 3 ? 4 : c.scale;
    EXPECT_EQ(lines.front(), "┌" + Repeat("─", 10 * factor) + "┐");
    // The player line comes last, so the bottom border is the line before it.
    EXPECT_EQ(lines[static_cast<std::size_t>(c.lines - 2)], "└" + Repeat("─", 10 * factor) + "┘");
    EXPECT_EQ(out.back(), ' ') << "no line break after the player line";
    const std::string cell = c.scale == 1 ? "[#000000:#000000]▄[#FFFFFF:#000000]"
                                          : "[#000000]" + Repeat("█", factor) + "[#FFFFFF]";
    EXPECT_EQ(lines[1], "│" + Repeat(cell, 10) + "│");
    EXPECT_EQ(static_cast<int>(utf8::Count(lines.back())), c.width);

    // On screen: every line is exactly the column width, empty cells are black, not default.
    auto screen = Show(out, 60, 50);
    // A box-drawing character takes three bytes in UTF-8, so three bytes of the row are one cell.
    EXPECT_EQ(screen->Row(0).substr(0, 3), "┌");
    EXPECT_EQ(screen->At(c.width - 1, 1).rune, U'│');
    EXPECT_EQ(screen->At(c.width, 1).rune, U' ');
    // Empty cells are black: at scale 1 both halves, above it the full block's colour.
    EXPECT_EQ(screen->At(1, 1).fg, 0x000000u);
    if (c.scale == 1) {
      EXPECT_EQ(screen->At(1, 1).bg, 0x000000u);
    }
    const std::string player = screen->Row(c.lines - 1);
    EXPECT_THAT(player, HasSubstr("Bob"));
  }
}

TEST(RenderMatrixes, CellColoursAndHalfBlocks) {
  auto m = Standard();
  // At scale 1 matrix row y lands on screen row 10 - y / 2 and column x on x + 1. Row 19 gives 10
  // - 9 = 1, the first line under the border. Even rows are the foreground of the half block, odd
  // rows its background.
  ASSERT_TRUE(m->SetBlock(0, 0, mino::BlockSolidRed, false));   // bottom row
  ASSERT_TRUE(m->SetBlock(1, 1, mino::BlockGarbage, false));    // row above, next column
  ASSERT_TRUE(m->SetBlock(9, 19, mino::BlockSolidCyan, false)); // top visible row
  std::string out;
  RenderMatrixes(out, {m}, 1, false);
  auto screen = Show(out, 20, 14);
  // Bottom cell line is screen row 10: lower halves show row 0, upper halves row 1.
  EXPECT_EQ(screen->At(1, 10).rune, U'▄');
  EXPECT_EQ(screen->At(1, 10).fg, 0xee0000u);
  // The cell above the red block, at column 0 and row 1, is empty, so the upper half stays black.
  EXPECT_EQ(screen->At(1, 10).bg, 0x000000u);
  EXPECT_EQ(screen->At(2, 10).bg, 0x999999u);
  EXPECT_EQ(screen->At(10, 1).bg, 0x00eeeeu);
  // The buffer rows above the visible field are never shown.
  ASSERT_TRUE(m->SetBlock(4, 20, mino::BlockSolidBlue, false));
  std::string again;
  RenderMatrixes(again, {m}, 1, false);
  EXPECT_THAT(again, Not(HasSubstr("#2864ff")));
}

TEST(RenderMatrixes, OddHeightDrawsGreyLowerHalves) {
  auto m = mino::NewMatrix(3, 3, 0, nullptr, nullptr, mino::MatrixCustom);
  std::string out;
  RenderMatrixes(out, {m}, 3, false);  // decorative: always scale 1
  // Rows are paired from the top: the first line holds rows 2 and 1, the second has row 0 in its
  // upper half. No row is left for its lower half, which takes the grey.
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(out.back(), '\n') << "a decorative matrix ends without a line break";
  EXPECT_EQ(lines[0], Repeat("[#000000:#000000]▄[#FFFFFF:#000000]", 3));
  EXPECT_EQ(lines[1], Repeat("[#999999:#000000]▄[#FFFFFF:#000000]", 3));
}

TEST(RenderMatrixes, SideBySideWithGap) {
  std::string out;
  RenderMatrixes(out, {Standard("a"), Standard("b")}, 1, false);
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "┌" + Repeat("─", 10) + "┐  ┌" + Repeat("─", 10) + "┐");
  // Two columns of 12 with a gap of 2 make 26, so the player lines must keep the same gap as the
  // frames above them.
  EXPECT_EQ(static_cast<int>(utf8::Count(lines.back())), 12 + 2 + 12);
}

TEST(RenderMatrixes, PreviewShowsNextPiece) {
  auto preview = mino::NewMatrix(4, 2, 0, nullptr, nullptr, mino::MatrixPreview);
  auto minos = mino::Generate(4);
  ASSERT_TRUE(minos.ok());
  preview->AttachBag(mino::NewBag(1, minos.value(), 10));
  const mino::Mino next = preview->Bag->Next();
  auto piece = mino::NewPiece(next, {0, 0});
  ASSERT_TRUE(preview->Add(*piece, piece->Solid, {0, 0}, false).ok());
  std::string out;
  RenderMatrixes(out, {preview}, 1, false);
  ASSERT_EQ(out.substr(0, 2), "\n ");
  EXPECT_THAT(out, HasSubstr(BlockColor(piece->Solid)));
  // The preview is two rows high, and scale 1 folds them into a single cell line.
  EXPECT_EQ(Lines(out).size(), 2u);  // the leading empty line and one cell line
  std::string big;
  RenderMatrixes(big, {preview}, 3, false);
  EXPECT_EQ(big.substr(0, 2), "\n\n");
  // Index 2 is the first character after the two line breaks. It is a space for a narrower piece,
  // while for one 4 wide the cells' markup starts there.
  const bool wide = next.Size().first >= 4;
  EXPECT_EQ(big[2] == ' ', !wide) << "at scale 3 the space edge is left out for a piece 4 wide";
}

TEST(RenderPlayerDetails, NamesAndFigures) {
  auto m = Standard();
  struct Case { std::string name; int scale; bool details; std::string want; };
  m->GarbageSent = 3;
  m->GarbageReceived = 12;
  m->Speed = 40;
  // Text is centred in the matrix width plus two borders, and an odd spare column goes to the
  // right: "Bob" in 12 leaves 9, split into 4 and 5. A longer name is cut to the 10 columns
  // between the borders. With details, scale 2 also spreads the figures out.
  const Case cases[] = {
      {"", 1, false, std::string(12, ' ')},
      {"Bob", 1, false, "    Bob     "},
      {"abcdefghijkl", 1, false, " abcdefghij "},
      {"Bob", 2, false, std::string(9, ' ') + "Bob" + std::string(10, ' ')},
      {"x", 1, true, " 3/12 @ 40  "},
      {"x", 2, true, "    3 / 12  @  40     "},
      {"[#ff0000]", 1, false, ""},  // checked below: shown as typed, never as a colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.scale));
    m->PlayerName = c.name;
    std::string out;
    RenderPlayerDetails(out, *m, c.scale, c.details);
    if (c.name.front() == '[') {
      auto screen = Show(out, 20, 1);
      // Only the screen can prove this one, because markup that shows a bracket literally need not
      // equal the typed text. The 9 characters leave 3 columns, 1 on the left and 2 on the right.
      EXPECT_EQ(screen->Row(0).substr(0, 12), " [#ff0000]  ");
      continue;
    }
    EXPECT_EQ(out, c.want);
  }
}

TEST(SideFigures, SpeedComboAndTimer) {
  struct Case { int64_t speed; const char* text; };
  // One and two digits get three leading spaces, three digits get two.
  const Case speeds[] = {{7, "   7"}, {42, "   42"}, {100, "  100"}, {0, "   0"}};
  for (const Case& c : speeds) {
    SCOPED_TRACE(c.speed);
    std::string out;
    AppendSideFigures(out, SideFigures{0, 0, 0, c.speed}, 1);
    // Speed is the last figure and has no line break after it, so the text after the last break is
    // its value line.
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.text);
  }
  auto m = Standard();
  const auto now = std::chrono::steady_clock::now();
  m->Combo = 2;
  // The 2.3 seconds left are expected as 3 in the text below, so a started second counts as a
  // whole one.
  m->ComboEnd = now + std::chrono::milliseconds(2300);
  m->PendingGarbage = 4;
  SideFigures f = FiguresOf(*m, now);
  std::string out;
  AppendSideFigures(out, f, 1);
  EXPECT_EQ(out, " Combo\n   2\n\n Timer\n   3\n\nPending\n   4\n\n Speed\n   0");
  // Combo still holds 2 here, so the zeros must come from the end time having passed and not from
  // the counter.
  m->ComboEnd = now - std::chrono::milliseconds(1);  // ran out
  f = FiguresOf(*m, now);
  EXPECT_EQ(f.combo, 0);
  EXPECT_EQ(f.timer, 0);
  out.clear();
  AppendSideFigures(out, f, 3);
  EXPECT_THAT(out, HasSubstr("    Combo\n\n      0\n"));
  EXPECT_EQ(out.substr(0, 5), "\n\n\n\n\n");
}

// The playfield's matrix view shows what the markup shows, cell for cell: the same glyphs
// and the same visible colours (a whole block may be a space on its colour).
TEST(RenderPlayfield, SamePictureAsTheMarkup) {
  auto m = Standard("Bob");
  // Nine of the ten cells are filled, so the bottom row compares both garbage and an empty cell.
  for (int x = 0; x < 9; ++x) m->SetBlock(x, 0, mino::BlockGarbage, false);
  m->SetBlock(3, 1, mino::BlockSolidRed, false);
  m->SetBlock(4, 2, mino::BlockGhostCyan, false);
  m->SetBlock(5, 3, mino::BlockSolidOrange, false);
  for (int colors : {1 << 24, 16, 8}) {
    for (int scale = 1; scale <= 3; ++scale) {
      SCOPED_TRACE(testing::Message() << colors << " colours, scale " << scale);
      std::string markup;
      RenderMatrixes(markup, {m}, scale, false, colors);
      // For scale 3 this gives 10 * 4 + 2 = 42 columns and 40 + 3 = 43 rows, the 3 being two
      // borders and the player line.
      const int w = 10 * (scale == 3 ? 4 : scale) + 2, h = (scale == 1 ? 10 : (scale == 2 ? 20 : 40)) + 3;
      auto want = Show(markup, w, h);
      widgets::MatrixView view;
      RenderPlayfield(view, *m, scale, false, colors);
      ASSERT_EQ(view.Width(), w);
      ASSERT_EQ(view.Height(), h);
      widgets::MemoryScreen got(w, h);
      widgets::Render(got, view);
      // Reduces a cell to what the eye sees: a full block equals a space on its colour, a space on
      // the default background counts as black, and a half block with equal halves is one whole
      // cell. Other half blocks fold both colours into one value, so either half can make the
      // comparison fail.
      auto visible = [](const widgets::MemoryScreen::Cell& c) {
        if (c.rune == U'█') return std::pair<char32_t, widgets::Color>{U' ', c.fg};
        if (c.rune == U' ') return std::pair<char32_t, widgets::Color>{U' ', widgets::IsDefault(c.bg) ? 0 : c.bg};
        if (c.rune == U'▄' && c.fg == c.bg) return std::pair<char32_t, widgets::Color>{U' ', c.bg};
        return std::pair<char32_t, widgets::Color>{c.rune, c.rune == U'▄' ? c.fg ^ (c.bg << 1) : c.fg};
      };
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Leaves out the top border, the bottom border at h - 2, the player line at h - 1 and
          // both side columns; there only the glyphs are compared.
          const bool inside = y > 0 && y < h - 2 && x > 0 && x < w - 1;
          if (inside) {
            EXPECT_EQ(visible(got.At(x, y)), visible(want->At(x, y))) << x << "," << y;
          } else {
            EXPECT_EQ(got.At(x, y).rune, want->At(x, y).rune) << x << "," << y;
          }
        }
      }
    }
  }
}

// On 8 and 16 colours, as the terminal shows them (colour index and glyph): seven pieces
// with seven looks, ghosts unlike any live piece, garbage unlike pieces, ghosts and borders.
TEST(RenderMatrixes, FewColoursKeepEveryBlockApart) {
  for (int colors : {8, 16}) {
    SCOPED_TRACE(colors);
    auto m = Standard();
    for (int i = 0; i < 7; ++i) {
      // Adding i relies on the seven solid values, and likewise the seven ghost values, being
      // consecutive in the enum.
      m->SetBlock(i, 0, static_cast<Block>(mino::BlockSolidBlue + i), false);
      m->SetBlock(i, 1, static_cast<Block>(mino::BlockGhostBlue + i), false);
    }
    m->SetBlock(7, 0, mino::BlockGarbage, false);
    std::string out;
    RenderMatrixes(out, {m}, 2, false, colors);
    auto screen = Show(out, 22, 23);
    using LookSeen = std::pair<int, char32_t>;
    auto look = [&](int x, int row) {
      // At scale 2 a cell is two columns wide and one line high, so row 0 is on screen row 20 and
      // column 3 starts at 1 + 6 = 7.
      const auto c = screen->At(1 + 2 * x, 20 - row);
      // Colours are compared after the reduction to the palette, since two different RGB values
      // can end up as the same terminal colour.
      return LookSeen{widgets::NearestPaletteColor(c.fg, colors), c.rune};
    };
    std::set<LookSeen> solids, ghosts;
    for (int i = 0; i < 7; ++i) {
      solids.insert(look(i, 0));
      ghosts.insert(look(i, 1));
    }
    // A set drops duplicates, so a size of 7 proves that the solids differ from each other. Ghosts
    // are only required to differ from solids and garbage, not among themselves.
    EXPECT_EQ(solids.size(), 7u);
    for (const LookSeen& g : ghosts) EXPECT_THAT(solids, Not(Contains(g))) << "a ghost looks live";
    const LookSeen garbage = look(7, 0);
    EXPECT_THAT(solids, Not(Contains(garbage)));
    EXPECT_THAT(ghosts, Not(Contains(garbage)));
    const auto border = screen->At(0, 20);
    // The pairs differ as soon as either the colour or the glyph does, so a shared colour is
    // allowed if the glyph tells them apart.
    EXPECT_NE(garbage, (LookSeen{widgets::NearestPaletteColor(border.fg, colors), border.rune}));
  }
}

}  // namespace
}  // namespace brikal::client
