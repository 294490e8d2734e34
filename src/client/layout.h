// The game screen's layout figures, derived from the terminal size and the UI scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brikal::client {

struct Layout {
  int lastWidth = -1, lastHeight = -1;
  int scale = 0;  // UI scale 1..3; 0 until the terminal size is known
  int scaleFactor = 1;
  int matrixRows = 0;
  int topMargin = 0;
  int chatRows = 0;
  int sidePanelWidth = 0;
  int opponentCapacity = 0;
  int messageRows = 0;
  int pageStep = 1;
};

// Fixed-scale values above 3 count as 3; 0 or below means "follow the terminal".
int ClampFixedScale(int64_t scale);

// The UI scale a terminal of w × h gets when the scale is not fixed: the largest the size
// allows that still gives the chat input a row and the message log two lines.
int AutoScale(int w, int h);

// All figures for a terminal of w × h at the given UI scale (1..3).
Layout ComputeLayout(int w, int h, int scale);

// The smallest terminal the game screen shows whole at a UI scale: the playfield with its
// frame and name, the side panel, the chat input's row and one line of the message log.
struct GameScreenSize {
  int w, h;
};
GameScreenSize GameScreenNeeds(int scale);

// A menu screen's row heights fitted into h rows: rows are taken away from in the order
// given, each down to its floor, until the fixed rows fit (or nothing more can go).
struct RowCut {
  std::size_t row;
  int floor;
};
std::vector<int> FitRows(std::vector<int> rows, int h, const std::vector<RowCut>& order);

// The step Page Up / Page Down move the message log by.
int ScrollStep(int pageStep);

// Cells per matrix cell horizontally for a UI scale.
int ScaleFactor(int scale);

}  // namespace brikal::client
