// Grid layout: sizes per the rule in grid.h, items clipped to the grid's area.
#include "widgets/grid.h"

#include <algorithm>
#include <cstdint>

namespace brikal::widgets {

// Turns lists of row and column sizes into rectangles and draws each item into its own. GridSizes
// shares out one axis; Draw calls it for heights and for widths, then sums the results into start
// offsets. Keys and focus work on the same item list, so the order of adding decides which
// overlapping item is painted last and which flagged item receives the focus.
std::vector<int> GridSizes(const std::vector<int>& sizes, int count, int total) {
  std::vector<int> out(static_cast<std::size_t>(std::max(0, count)), 0);
  // 64-bit sums: sizes come from callers and may be large; nothing here may overflow.
  std::int64_t remaining = total, weights = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int s = i < sizes.size() ? sizes[i] : 0;
    // This must come before the sign checks: the marker is itself negative and would otherwise
    // count as an enormous weight.
    if (s == kGridNone) continue;
    if (s > 0) {
      out[i] = s;
      remaining -= s;
    } else {
      weights += s < 0 ? -static_cast<std::int64_t>(s) : 1;
    }
  }
  if (remaining < 0) remaining = 0;
  for (std::size_t i = 0; i < out.size() && weights > 0; ++i) {
    const int s = i < sizes.size() ? sizes[i] : 0;
    if (s > 0 || s == kGridNone) continue;
    const std::int64_t w = s < 0 ? -static_cast<std::int64_t>(s) : 1;
    // Dividing by the weights still left gives the last share whatever remains, so rounding loses
    // no cells: 10 over three equal weights gives 10/3 = 3, 7/2 = 3, then 4.
    const std::int64_t take = remaining * w / weights;
    out[i] = static_cast<int>(take);
    remaining -= take;
    weights -= w;
  }
  return out;
}

void Grid::AddItem(WidgetPtr w, int row, int column, int rowSpan, int columnSpan, bool focus) {
  // Keeping null out here lets the loops below use every item's widget unchecked.
  if (!w) return;
  items_.push_back(Item{std::move(w), std::max(0, row), std::max(0, column), std::max(1, rowSpan),
                        std::max(1, columnSpan), focus});
}

void Grid::RemoveItem(const WidgetPtr& w) {
  std::erase_if(items_, [&](const Item& it) { return it.w == w; });
}

void Grid::Draw(Canvas& canvas, const Rect& area) {
  canvas.Fill(area, U' ', kTheme.fg, bg_);
  int nRows = static_cast<int>(rows_.size()), nCols = static_cast<int>(columns_.size());
  for (const Item& it : items_) {
    // Counting up to each item's far edge guarantees that the offset lookups below stay in range.
    nRows = std::max(nRows, it.row + it.rowSpan);
    nCols = std::max(nCols, it.col + it.colSpan);
  }
  const std::vector<int> heights = GridSizes(rows_, nRows, area.h);
  const std::vector<int> widths = GridSizes(columns_, nCols, area.w);
  // Start offsets; 64-bit since fixed sizes may add up past int.
  std::vector<std::int64_t> ys(heights.size() + 1, area.y), xs(widths.size() + 1, area.x);
  // Entry i is where row i starts and entry i + 1 where it ends, so a span is the difference of
  // two entries.
  for (std::size_t i = 0; i < heights.size(); ++i) ys[i + 1] = ys[i] + heights[i];
  for (std::size_t i = 0; i < widths.size(); ++i) xs[i + 1] = xs[i] + widths[i];
  Canvas inner = canvas.Clipped(area);
  const Rect clip = inner.Clip();
  for (const Item& it : items_) {
    const std::int64_t x0 = xs[static_cast<std::size_t>(it.col)];
    const std::int64_t x1 = xs[static_cast<std::size_t>(it.col + it.colSpan)];
    const std::int64_t y0 = ys[static_cast<std::size_t>(it.row)];
    const std::int64_t y1 = ys[static_cast<std::size_t>(it.row + it.rowSpan)];
    if (x1 <= x0 || y1 <= y0) continue;
    // Items that start beyond the visible part are skipped; the rest is clipped.
    if (x0 >= clip.x + clip.w || y0 >= clip.y + clip.h || x1 <= clip.x || y1 <= clip.y) continue;
    // A span over several huge fixed columns can exceed int, so the extent is capped before
    // narrowing.
    const Rect r{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(std::min<std::int64_t>(x1 - x0, 1 << 20)),
                 static_cast<int>(std::min<std::int64_t>(y1 - y0, 1 << 20))};
    Canvas c = inner.Clipped(r);
    it.w->NotePlacement(r, c.Clip());
    it.w->Draw(c, r);
  }
}

bool Grid::HandleKey(const KeyEvent& key, const FocusFn& focus) {
  // The first item holding the focus gives the final answer; a key it declines is not offered to
  // the others.
  for (const Item& it : items_)
    if (it.w->HasFocus()) return it.w->HandleKey(key, focus);
  return false;
}

WidgetPtr Grid::FocusTarget() {
  for (const Item& it : items_)
    if (it.focus) return it.w;
  return shared_from_this();
}

bool Grid::HasFocus() const {
  if (Focused()) return true;
  return std::any_of(items_.begin(), items_.end(), [](const Item& it) { return it.w->HasFocus(); });
}

}  // namespace brikal::widgets
