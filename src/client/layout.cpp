// Layout arithmetic of the game screen.
#include "client/layout.h"

#include <algorithm>

namespace brikal::client {

int ClampFixedScale(int64_t scale) {
  if (scale <= 0) return 0;
  return scale > 3 ? 3 : static_cast<int>(scale);
}

int AutoScale(int w, int h) {
  int scale = (w >= 106 && h >= 46) ? 3 : ((w >= 56 && h >= 24) ? 2 : 1);
  // A scale that leaves the chat input no row, or the log fewer than two lines, has the
  // player typing blind: the next smaller one fits.
  while (scale > 1) {
    const Layout l = ComputeLayout(w, h, scale);
    if (l.chatRows >= 1 && l.messageRows >= 2) break;
    --scale;
  }
  return scale;
}

int ScaleFactor(int scale) { return scale >= 3 ? 4 : (scale == 2 ? 2 : 1); }

Layout ComputeLayout(int w, int h, int scale) {
  Layout l;
  l.lastWidth = w;
  l.lastHeight = h;
  l.scale = scale < 1 ? 1 : (scale > 3 ? 3 : scale);
  l.scaleFactor = ScaleFactor(l.scale);
  const int m = l.scale == 3 ? 43 : (l.scale == 2 ? 23 : 13);
  if (h > m + 9) {
    l.topMargin = 2, l.chatRows = 2, l.matrixRows = m + 1;
  } else if (h > m + 7) {
    l.topMargin = 2, l.chatRows = 1, l.matrixRows = m + 1;
  } else if (h > m + 5) {
    l.topMargin = 1, l.chatRows = 1, l.matrixRows = m + 1;
  } else if (h > m + 3) {
    l.topMargin = 1, l.chatRows = 1, l.matrixRows = m;
  } else {
    l.topMargin = 0, l.chatRows = 0, l.matrixRows = m;
  }
  l.sidePanelWidth = l.scale == 3 ? 18 : (l.scale == 2 ? 10 : 9);
  // C++ division truncates towards zero, as the capacity rule wants.
  l.opponentCapacity = (w - l.topMargin - l.sidePanelWidth - 10 * l.scaleFactor - 6) / (10 * l.scaleFactor + 4);
  l.messageRows = h - l.matrixRows - l.chatRows - l.topMargin;
  l.pageStep = l.messageRows < 1 ? 1 : l.messageRows;
  return l;
}

std::vector<int> FitRows(std::vector<int> rows, int h, const std::vector<RowCut>& order) {
  int used = 0;
  for (int r : rows) used += r > 0 ? r : 0;
  for (const RowCut& c : order) {
    if (used <= h) break;
    if (c.row >= rows.size() || rows[c.row] <= c.floor) continue;
    const int cut = std::min(used - h, rows[c.row] - c.floor);
    rows[c.row] -= cut;
    used -= cut;
  }
  return rows;
}

int ScrollStep(int pageStep) { return pageStep < 4 ? pageStep : pageStep - 2; }

}  // namespace brikal::client
