// Matrixes as coloured text: the game screen's playfields, preview and side panel figures,
// and the title's decorative grids. The output is colour markup for a matrix view.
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

// The colour markup value ("#rrggbb") of a block; out-of-range values read as garbage grey.
const char* BlockColor(mino::Block b);

using MatrixList = std::vector<std::shared_ptr<mino::Matrix>>;

// Writes the matrixes side by side into out (emptied first). The first matrix decides the
// layout: its type and visible height. Takes each matrix's lock, in list order, while it
// draws the pieces into the overlay and reads the cells. Decorative matrixes are always drawn
// at scale 1. detailsShown switches the player lines from names to garbage and speed.
// colors: what the screen shows (Screen::Colors); at 16 or fewer the blocks take looks that
// stay apart there.
void RenderMatrixes(std::string& out, const MatrixList& matrixes, int uiScale, bool detailsShown,
                    int colors = 1 << 24);

// The player line of one matrix (caller holds its lock): the name, or the garbage and speed
// figures, centred in the matrix's width plus its two borders. RenderPlayerDetails appends
// it as markup.
std::string PlayerLine(const mino::Matrix& m, int scale, bool detailsShown) REQUIRES(m.Capability());
void RenderPlayerDetails(std::string& out, const mino::Matrix& m, int scale, bool detailsShown)
    REQUIRES(m.Capability());

// One playfield (a standard matrix) as cells in a matrix view: frame, cells and player line,
// the picture RenderMatrixes gives for it alone, written without markup. Takes the matrix's
// lock while it draws the pieces into the overlay and reads the cells.
void RenderPlayfield(widgets::MatrixView& view, mino::Matrix& m, int uiScale, bool detailsShown,
                     int colors = 1 << 24);

// The figures under the preview in the side panel.
struct SideFigures {
  int64_t combo = 0;
  double timer = 0;  // seconds, printed rounded to a whole number
  int64_t pending = 0;
  int64_t speed = 0;
};

// Combo and timer from a matrix (caller holds its lock): both 0 unless a combo runs.
SideFigures FiguresOf(const mino::Matrix& m, mino::TimePoint now) REQUIRES(m.Capability());

// Appends the figure block of the side panel for a UI scale.
void AppendSideFigures(std::string& out, const SideFigures& f, int uiScale);

}  // namespace brikal::client
