// Form: input fields one per row (labels aligned, an empty row between), then a row of
// buttons. Tab and Shift+Tab move between the elements (wrapping around), Enter on a field
// moves on, Enter on a button selects it, Escape calls the cancel callback.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "widgets/button.h"
#include "widgets/input_field.h"
#include "widgets/widget.h"

namespace brikal::widgets {

class Form : public Widget {
 public:
  Form() = default;

  // Removes all fields and buttons and resets the focused element to the first.
  void Clear();
  // Adds a field with label and initial text; width 0 fills the form. filter may be empty.
  std::shared_ptr<InputField> AddInputField(std::string label, std::string text, int width,
                                            InputField::AcceptFn filter,
                                            InputField::ChangedFn changed);
  std::shared_ptr<Button> AddButton(std::string label, std::function<void()> selected);
  void SetButtonsAlign(Align a) { buttonsAlign_ = a; }
  void SetCancelFunc(std::function<void()> fn) { cancel_ = std::move(fn); }

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  int ButtonCount() const { return static_cast<int>(buttons_.size()); }
  std::shared_ptr<InputField> GetField(int i) const;
  std::shared_ptr<Button> GetButton(int i) const;
  // The element the form gives the focus to: fields first, then buttons.
  int GetFocusedItem() const { return current_; }
  void SetFocusedItem(int index);

  void Draw(Canvas& canvas, const Rect& area) override;
  bool HandleKey(const KeyEvent& key, const FocusFn& focus) override;
  WidgetPtr FocusTarget() override;
  bool HasFocus() const override;

 private:
  int Count() const { return FieldCount() + ButtonCount(); }
  WidgetPtr Element(int i) const;
  std::vector<std::shared_ptr<InputField>> fields_;
  std::vector<std::shared_ptr<Button>> buttons_;
  Align buttonsAlign_ = Align::Left;
  int current_ = 0;
  std::function<void()> cancel_;
};

}  // namespace brikal::widgets
