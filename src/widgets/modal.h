// Modal: a centred dialog with a text and a row of buttons, drawn over its whole area; usable
// as the application's root (the client shows notices this way, without buttons).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "widgets/form.h"
#include "widgets/text_view.h"
#include "widgets/widget.h"

namespace brikal::widgets {

class Modal : public Widget {
 public:
  Modal();

  void SetText(std::string text);
  const std::string& GetText() const { return text_; }
  void AddButtons(const std::vector<std::string>& labels);
  void ClearButtons();
  // Called with the index and label of the chosen button.
  void SetDoneFunc(std::function<void(int, const std::string&)> fn) { done_ = std::move(fn); }

  void Draw(Canvas& canvas, const Rect& area) override;
  bool HandleKey(const KeyEvent& key, const FocusFn& focus) override;
  WidgetPtr FocusTarget() override;
  bool HasFocus() const override;

 private:
  std::string text_;
  std::shared_ptr<TextView> view_;
  std::shared_ptr<Form> form_;
  std::function<void(int, const std::string&)> done_;
};

}  // namespace brikal::widgets
