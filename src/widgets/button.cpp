// Button: its label centred on the button colour, inverted while focused.
#include "widgets/button.h"

#include <algorithm>

#include "base/utf8.h"

namespace brikal::widgets {

// Paints a filled area with one line of label in one of two colour pairs, and runs the stored
// callback on Enter.
void Button::SetColors(Color fg, Color bg, Color focusFg, Color focusBg) {
  fg_ = fg;
  buttonBg_ = bg;
  focusFg_ = focusFg;
  focusBg_ = focusBg;
}

void Button::Draw(Canvas& canvas, const Rect& area) {
  const bool f = Focused();
  const Color fg = f ? focusFg_ : fg_, bg = f ? focusBg_ : buttonBg_;
  canvas.Fill(area, U' ', fg, bg);
  if (area.Empty()) return;
  const int len = static_cast<int>(utf8::Count(label_));
  // A 4-cell label in 10 cells starts at offset 3; one wider than the area starts at its left
  // edge.
  const int x = area.x + std::max(0, (area.w - len) / 2);
  canvas.Print(x, area.y + (area.h - 1) / 2, label_, fg, bg, area.w);
}

bool Button::HandleKey(const KeyEvent& key, const FocusFn&) {
  // Other keys are left to the container, which may move the focus.
  if (key.key != KeyEnter) return false;
  Select();
  return true;
}

}  // namespace brikal::widgets
