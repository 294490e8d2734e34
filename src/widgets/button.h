// Button: a label that is selected with Enter when focused. Focus shows in inverted colours.
#pragma once

#include <functional>
#include <string>

#include "widgets/widget.h"

namespace brikal::widgets {

class Button : public Widget {
 public:
  explicit Button(std::string label = "") : label_(std::move(label)) {}

  // May change while shown; the next draw shows it.
  void SetLabel(std::string label) { label_ = std::move(label); }
  const std::string& GetLabel() const { return label_; }
  void SetSelectedFunc(std::function<void()> fn) { selected_ = std::move(fn); }
  void SetColors(Color fg, Color bg, Color focusFg, Color focusBg);
  // Runs the selection callback, as Enter does.
  void Select() { if (selected_) selected_(); }

  void Draw(Canvas& canvas, const Rect& area) override;
  bool HandleKey(const KeyEvent& key, const FocusFn& focus) override;

 private:
  std::string label_;
  std::function<void()> selected_;
  Color fg_ = kTheme.buttonFg, buttonBg_ = kTheme.buttonBg;
  Color focusFg_ = kTheme.buttonFocusFg, focusBg_ = kTheme.buttonFocusBg;
};

}  // namespace brikal::widgets
