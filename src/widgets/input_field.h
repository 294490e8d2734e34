// InputField: a one-line text editor with a label. Editing keys: characters insert at the
// cursor; Left, Right, Home (Ctrl+A), End (Ctrl+E) move; Backspace (127 or Ctrl+H) and
// Delete (Ctrl+D) remove; Ctrl+K clears to the end, Ctrl+U to the start, Ctrl+W the word
// before the cursor. Tab, Shift+Tab, Enter and Escape are left to the container (a form
// moves between its elements with them).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "widgets/widget.h"

namespace brikal::widgets {

class InputField : public Widget {
 public:
  // Called with the text after a typed character and that character; false rejects it.
  using AcceptFn = std::function<bool(std::string_view text, char32_t typed)>;
  using ChangedFn = std::function<void(const std::string& text)>;
  // The field's own key hook: returning none swallows the key before the field edits.
  using KeyHook = std::function<std::optional<KeyEvent>(const KeyEvent&)>;

  InputField() = default;

  void SetLabel(std::string label) { label_ = std::move(label); }
  const std::string& GetLabel() const { return label_; }
  // Replaces the text and puts the cursor at its end. Calls the change callback.
  void SetText(std::string text);
  const std::string& GetText() const { return text_; }
  // Width of the editing area in cells; 0 fills the rest of the widget's area.
  void SetFieldWidth(int width) { width_ = width < 0 ? 0 : width; }
  int GetFieldWidth() const { return width_; }
  // Cells the label takes; 0 means its own width (a form aligns its labels with this).
  void SetLabelWidth(int width) { labelWidth_ = width < 0 ? 0 : width; }
  void SetLabelColor(Color c) { labelFg_ = c; }
  void SetFieldTextColor(Color c) { fieldFg_ = c; }
  void SetFieldBackgroundColor(Color c) { fieldBg_ = c; }
  void SetAcceptanceFunc(AcceptFn fn) { accept_ = std::move(fn); }
  void SetChangedFunc(ChangedFn fn) { changed_ = std::move(fn); }
  void SetKeyHook(KeyHook fn) { hook_ = std::move(fn); }
  // Cursor position in runes from the start of the text.
  std::size_t CursorPosition() const { return cursor_; }

  void Draw(Canvas& canvas, const Rect& area) override;
  bool HandleKey(const KeyEvent& key, const FocusFn& focus) override;

 private:
  void Edit(std::u32string next, std::size_t cursor);
  std::string label_, text_;
  std::u32string runes_;
  std::size_t cursor_ = 0;  // in runes
  int width_ = 0, labelWidth_ = 0;
  int offset_ = 0;          // first rune shown, so the cursor stays in view
  Color labelFg_ = kTheme.labelFg, fieldFg_ = kTheme.fieldFg, fieldBg_ = kTheme.fieldBg;
  AcceptFn accept_;
  ChangedFn changed_;
  KeyHook hook_;
};

}  // namespace brikal::widgets
