// Matrixes as cells of a matrix view: the game screen's playfields, preview and side panel
// figures, and the title's decorative grids. One renderer draws them all.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "mino/block.h"
#include "mino/matrix.h"
#include "widgets/matrix_view.h"

namespace brikal::client {

// The colour a block is drawn in on a terminal with more than 16 colours; out-of-range values
// read as garbage grey.
widgets::Color BlockColor(mino::Block b);

using MatrixList = std::vector<std::shared_ptr<mino::Matrix>>;

// How matrixes are drawn: the UI scale (1..3; decorative matrixes are always drawn at 1),
// player lines with garbage and speed instead of names, and the colours the screen shows
// (Screen::Colors; at 16 or fewer the blocks take looks that stay apart there).
struct RenderStyle {
  int scale = 1;
  bool detailsShown = false;
  int colors = 1 << 24;
};

// Draws the matrixes side by side, two columns apart, into the view (reset to their size).
// The first matrix decides the layout: its type and visible height. A playfield is framed
// with its player line under the frame; a preview starts after a blank line. Takes each
// matrix's lock in turn while it draws the pieces into the overlay and reads the cells.
void RenderMatrixes(widgets::MatrixView& view, const MatrixList& matrixes, const RenderStyle& style);

// The player line of one matrix (caller holds its lock): the name, or the garbage and speed
// figures, centred in the matrix's width plus its two borders.
std::string PlayerLine(const mino::Matrix& m, int scale, bool detailsShown) BRIKAL_REQUIRES(m.Capability());

// The figures under the preview in the side panel.
struct SideFigures {
  int64_t combo = 0;
  double timer = 0;  // seconds, printed rounded to a whole number
  int64_t pending = 0;
  int64_t speed = 0;
};

// Combo and timer from a matrix (caller holds its lock): both 0 unless a combo runs.
SideFigures FiguresOf(const mino::Matrix& m, mino::TimePoint now) BRIKAL_REQUIRES(m.Capability());

// The figure block of the side panel for a UI scale, one text line a row.
std::string SideFiguresText(const SideFigures& f, int uiScale);

// The side panel: the preview, and the figures from the row after it.
void RenderSidePanel(widgets::MatrixView& view, const std::shared_ptr<mino::Matrix>& preview,
                     const SideFigures& figures, const RenderStyle& style);

}  // namespace brikal::client
