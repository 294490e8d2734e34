// MatrixView: a block of cells that its owner writes directly (playfields): no text to lay
// out and no markup to parse on each frame. UI task only. The block is drawn from the top
// left of the area; what it does not cover shows the background.
#pragma once

#include <string>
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
  int Width() const { return w_; }
  int Height() const { return h_; }
  StyledRune At(int x, int y) const;
  // The runes, one line per row (for tests and tools).
  std::string Text() const;

  void Draw(Canvas& canvas, const Rect& area) override;

 private:
  int w_ = 0, h_ = 0;
  std::vector<StyledRune> cells_;
};

}  // namespace brikal::widgets
