// MatrixView: cells copied to the canvas as they were set.
#include "widgets/matrix_view.h"

#include <algorithm>

#include "base/utf8.h"

namespace brikal::widgets {

// Keeps the rule that cells_ holds exactly w_ * h_ cells, row by row, on which the index y * w_ +
// x depends. Negative sizes become 0.
void MatrixView::Reset(int w, int h) {
  w_ = std::max(0, w);
  h_ = std::max(0, h);
  cells_.assign(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_), StyledRune{U' ', kTheme.fg, bg_});
}

void MatrixView::Set(int x, int y, char32_t rune, Color fg, Color bg) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  cells_[static_cast<std::size_t>(y * w_ + x)] = {rune, fg, bg};
}

void MatrixView::Print(int x, int y, std::string_view text, Color fg, Color bg) {
  // Next moves i past a whole character while x moves one cell. With a negative x the first
  // characters are still decoded but dropped by Set, so the rest lands in its proper column.
  for (std::size_t i = 0; i < text.size() && x < w_; ++x) Set(x, y, utf8::Next(text, i), fg, bg);
}

void MatrixView::TakeCells(MatrixView& other) {
  w_ = other.w_;
  h_ = other.h_;
  cells_ = std::move(other.cells_);
  // The moved-from view still has its old size, and Reset brings that back in line with its cells.
  // Its anchor and background stay, as do this view's own.
  other.Reset(0, 0);
}

StyledRune MatrixView::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return {U' ', kTheme.fg, bg_};
  return cells_[static_cast<std::size_t>(y * w_ + x)];
}

std::string MatrixView::Text() const {
  std::string out;
  for (int y = 0; y < h_; ++y) {
    if (y > 0) out += '\n';
    for (int x = 0; x < w_; ++x) utf8::Append(out, cells_[static_cast<std::size_t>(y * w_ + x)].rune);
  }
  return out;
}

void MatrixView::Draw(Canvas& canvas, const Rect& area) {
  const Rect vis = canvas.Clip().Intersect(area);
  // Anchored at the bottom, the block's last row sits on the area's when the area is short.
  const int shift = anchorBottom_ ? std::max(0, h_ - area.h) : 0;
  for (int y = vis.y; y < vis.y + vis.h; ++y) {
    for (int x = vis.x; x < vis.x + vis.w; ++x) {
      const int cx = x - area.x, cy = y - area.y + shift;
      // No check for negative values is needed, since vis lies inside area and shift is at least
      // 0. With 3 rows in an area of 2, shift is 1 and the top line shows row 1.
      if (cx < w_ && cy < h_) {
        const StyledRune& c = cells_[static_cast<std::size_t>(cy * w_ + cx)];
        canvas.Put(x, y, c.rune, c.fg, c.bg);
      } else {
        canvas.Put(x, y, U' ', kTheme.fg, bg_);
      }
    }
  }
}

}  // namespace brikal::widgets
