// Modal: a framed box in the middle of its area with a wrapped text and a button row.
#include "widgets/modal.h"

#include <algorithm>

#include "base/utf8.h"
#include "widgets/wrap.h"

namespace brikal::widgets {
namespace {

// Counts characters between line breaks, without the breaks themselves: "Press Escape\nto return."
// gives 12 and an empty text 0. Next advances i, so the loop has no step of its own.
int LongestLine(std::string_view s) {
  int longest = 0, cur = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (utf8::Next(s, i) == U'\n') {
      cur = 0;
    } else {
      longest = std::max(longest, ++cur);
    }
  }
  return longest;
}

}  // namespace

Modal::Modal()
    : view_(std::make_shared<TextView>(TextView::CentredNoteKind())), form_(std::make_shared<Form>()) {
  view_->SetBackgroundColor(kTheme.modalBg);
  view_->SetTextColor(kTheme.modalFg);
  form_->SetBackgroundColor(kTheme.modalBg);
  form_->SetButtonsAlign(Align::Center);
}

void Modal::SetText(std::string text) {
  text_ = std::move(text);
  view_->SetText(text_);
}

void Modal::AddButtons(const std::vector<std::string>& labels) {
  for (const std::string& label : labels) {
    // The count before adding becomes the button's index, so a second call continues the
    // numbering. done_ is looked up when the button is pressed, which lets SetDoneFunc come after
    // AddButtons.
    const int index = form_->ButtonCount();
    form_->AddButton(label, [this, index, label] {
      if (done_) done_(index, label);
    });
  }
}

void Modal::ClearButtons() { form_->Clear(); }

void Modal::Draw(Canvas& canvas, const Rect& area) {
  canvas.Fill(area, U' ', kTheme.fg, bg_);
  if (area.Empty()) return;
  // Each button needs its label plus 6 cells, 4 for its own padding and 2 for the gap: "Yes" and
  // "No" ask for 9 + 8 = 17.
  int buttons = 0;
  for (int i = 0; i < form_->ButtonCount(); ++i)
    buttons += static_cast<int>(utf8::Count(form_->GetButton(i)->GetLabel())) + 6;
  // Frame + one cell of padding each side.
  const int inner = std::min(std::max({LongestLine(text_), buttons, 10}), std::max(1, area.w - 4));
  const int width = inner + 4;
  // The note view breaks lines at the inner width as this count does.
  const int textRows = WrappedRows(text_, inner);
  // One row for the buttons and an empty one above it.
  const int buttonRows = form_->ButtonCount() > 0 ? 2 : 0;
  // At least 3 rows are allowed for, the frame and one line, however low the area is.
  const int height = std::min(textRows + buttonRows + 2, std::max(3, area.h));
  const Rect box{area.x + (area.w - width) / 2, area.y + (area.h - height) / 2, width, height};
  canvas.Fill(box, U' ', kTheme.modalFg, kTheme.modalBg);
  const Color fg = kTheme.modalFg, bg = kTheme.modalBg;
  for (int x = box.x + 1; x < box.x + box.w - 1; ++x) {
    canvas.Put(x, box.y, U'─', fg, bg);
    canvas.Put(x, box.y + box.h - 1, U'─', fg, bg);
  }
  for (int y = box.y + 1; y < box.y + box.h - 1; ++y) {
    canvas.Put(box.x, y, U'│', fg, bg);
    canvas.Put(box.x + box.w - 1, y, U'│', fg, bg);
  }
  canvas.Put(box.x, box.y, U'┌', fg, bg);
  canvas.Put(box.x + box.w - 1, box.y, U'┐', fg, bg);
  canvas.Put(box.x, box.y + box.h - 1, U'└', fg, bg);
  canvas.Put(box.x + box.w - 1, box.y + box.h - 1, U'┘', fg, bg);
  // When the height was cut, the text loses its rows first, down to none, because the button rows
  // are taken off beforehand.
  const Rect textArea{box.x + 2, box.y + 1, inner, std::max(0, box.h - 2 - buttonRows)};
  Canvas tc = canvas.Clipped(textArea);
  view_->Draw(tc, textArea);
  if (buttonRows > 0) {
    const Rect row{box.x + 2, box.y + box.h - 2, inner, 1};
    Canvas bc = canvas.Clipped(row);
    form_->Draw(bc, row);
  }
}

bool Modal::HandleKey(const KeyEvent& key, const FocusFn& focus) {
  // Without buttons the form never gets the focus through FocusTarget, so the modal leaves its
  // keys to the caller.
  if (!form_->HasFocus()) return false;
  // Between buttons the arrows move as Tab does.
  KeyEvent k = key;
  if (k.key == KeyRight || k.key == KeyDown) k = NamedKey(KeyTab);
  if (k.key == KeyLeft || k.key == KeyUp) k = NamedKey(KeyBacktab);
  return form_->HandleKey(k, focus);
}

// With buttons the focus goes to the form, so that keys reach them. Otherwise the modal takes it
// itself, and shared_from_this needs it to be owned by a shared_ptr.
WidgetPtr Modal::FocusTarget() {
  if (form_->ButtonCount() > 0) return form_;
  return shared_from_this();
}

// The focus may sit inside the form, so asking only this widget would report a modal in use as
// unfocused.
bool Modal::HasFocus() const { return Focused() || form_->HasFocus(); }

}  // namespace brikal::widgets
