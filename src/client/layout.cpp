// Layout arithmetic of the game screen.
#include "client/layout.h"

#include <algorithm>

namespace brikal::client {
namespace {

int MatrixRows(int scale) { return scale >= 3 ? 43 : (scale == 2 ? 23 : 13); }
int SidePanelWidth(int scale) { return scale >= 3 ? 18 : (scale == 2 ? 10 : 9); }

}  // namespace

int ClampFixedScale(int64_t scale) {
  if (scale <= 0) return 0;
  return scale > 3 ? 3 : static_cast<int>(scale);
}

int AutoScale(int w, int h) {
  int scale = (w >= 106 && h >= 46) ? 3 : ((w >= 56 && h >= 24) ? 2 : 1);
  // A scale that leaves the chat input no row, or the log fewer than two lines, has the
  // player typing blind, and one without a top margin crowds the screen: the next smaller
  // one fits.
  while (scale > 1) {
    const Layout l = ComputeLayout(w, h, scale);
    if (l.topMargin >= 1 && l.chatRows >= 1 && l.messageRows >= 2) break;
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
  const int m = MatrixRows(l.scale);
  if (h > m + 9) {
    l.topMargin = 2, l.chatRows = 2, l.matrixRows = m + 1;
  } else if (h > m + 7) {
    l.topMargin = 2, l.chatRows = 1, l.matrixRows = m + 1;
  } else if (h > m + 5) {
    l.topMargin = 1, l.chatRows = 1, l.matrixRows = m + 1;
  } else if (h > m + 3) {
    l.topMargin = 1, l.chatRows = 1, l.matrixRows = m;
  } else if (h > m + 1) {
    // The chat input keeps its row and the log a line as long as they can: without them a
    // player would type and read nothing.
    l.topMargin = 0, l.chatRows = 1, l.matrixRows = m;
  } else {
    l.topMargin = 0, l.chatRows = 0, l.matrixRows = m;
  }
  l.sidePanelWidth = SidePanelWidth(l.scale);
  // On a narrow terminal the left margin (the top one's width) gives way before the side panel.
  l.topMargin = std::min(l.topMargin, std::max(0, w - GameScreenNeeds(l.scale).w));
  // C++ division truncates towards zero, as the capacity rule wants.
  l.opponentCapacity = (w - l.topMargin - l.sidePanelWidth - 10 * l.scaleFactor - 6) / (10 * l.scaleFactor + 4);
  l.messageRows = h - l.matrixRows - l.chatRows - l.topMargin;
  l.pageStep = l.messageRows < 1 ? 1 : l.messageRows;
  return l;
}

GameScreenSize GameScreenNeeds(int scale) {
  return {1 + 10 * ScaleFactor(scale) + 3 + SidePanelWidth(scale), MatrixRows(scale) + 2};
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
