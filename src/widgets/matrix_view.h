// MatrixView: a block of cells that its owner writes directly (playfields): no text to lay
// out and no markup to parse on each frame. UI task only. The block is drawn from the top
// left of the area (from the bottom left when anchored there, so a short area shows its last
// rows); what it does not cover shows the background.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "widgets/markup.h"
#include "widgets/widget.h"

namespace brikal::widgets {

class MatrixView : public Widget {
 public:
  // Starts a new block of w x h cells, all spaces in the view's colours.
  void Reset(int w, int h);
  // Outside the block: ignored.
  void Set(int x, int y, char32_t rune, Color fg, Color bg);
  // The runes of a UTF-8 text from (x, y) rightwards, one cell each; what passes the block's
  // edge is dropped.
  void Print(int x, int y, std::string_view text, Color fg, Color bg);
  void SetAnchorBottom(bool on) { anchorBottom_ = on; }
  int Width() const { return w_; }
  int Height() const { return h_; }
  StyledRune At(int x, int y) const;
  // The runes, one line per row (for tests and tools).
  std::string Text() const;
  // The same block of cells as other's.
  bool SameCells(const MatrixView& other) const { return w_ == other.w_ && h_ == other.h_ && cells_ == other.cells_; }
  // Takes other's block of cells (other is left empty).
  void TakeCells(MatrixView& other);

  void Draw(Canvas& canvas, const Rect& area) override;

 private:
  int w_ = 0, h_ = 0;
  std::vector<StyledRune> cells_;
  bool anchorBottom_ = false;
};

}  // namespace brikal::widgets
