// MatrixView: cells copied to the canvas as they were set.
#include "widgets/matrix_view.h"

#include <algorithm>

#include "base/utf8.h"

namespace brikal::widgets {

// Drops the old contents. Cells are stored row by row, and blanks take the bg_ of this moment. A
// negative size counts as 0.
void MatrixView::Reset(int w, int h) {
  w_ = std::max(0, w);
  h_ = std::max(0, h);
  cells_.assign(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_), StyledRune{U' ', kTheme.fg, bg_});
}

void MatrixView::Set(int x, int y, char32_t rune, Color fg, Color bg) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  // With a width of 4, cell (1, 2) is at 2 * 4 + 1 = 9.
  cells_[static_cast<std::size_t>(y * w_ + x)] = {rune, fg, bg};
}

StyledRune MatrixView::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return {U' ', kTheme.fg, bg_};
  return cells_[static_cast<std::size_t>(y * w_ + x)];
}

std::string MatrixView::Text() const {
  std::string out;
  for (int y = 0; y < h_; ++y) {
    // Newlines go between rows, not after the last; trailing blanks are kept.
    if (y > 0) out += '\n';
    for (int x = 0; x < w_; ++x) utf8::Append(out, cells_[static_cast<std::size_t>(y * w_ + x)].rune);
  }
  return out;
}

void MatrixView::Draw(Canvas& canvas, const Rect& area) {
  const Rect vis = canvas.Clip().Intersect(area);
  for (int y = vis.y; y < vis.y + vis.h; ++y) {
    for (int x = vis.x; x < vis.x + vis.w; ++x) {
      // Offsets count from area, not from the clipped part, so clipping does not shift the
      // picture. They cannot be negative inside the intersection, so only the upper bounds are
      // tested.
      const int cx = x - area.x, cy = y - area.y;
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
