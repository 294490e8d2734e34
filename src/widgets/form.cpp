// Form: lays out its fields and buttons and moves the focus between them.
#include "widgets/form.h"

#include <algorithm>

#include "base/utf8.h"

namespace brikal::widgets {
namespace {

// Keeps fields and buttons in two lists but addresses them by one index, fields first, which focus
// movement and lookup share. Keys go to the focused element first, and what it leaves may move the
// focus or cancel. The focus itself changes through the caller's callback; current_ only remembers
// where the form would put it, so HandleKey first asks the elements which of them has it. Draw
// works out the layout afresh on each call.
int Cells(std::string_view s) { return static_cast<int>(utf8::Count(s)); }
// The pad is added to the label's width, leaving two cells on each side of the centred label.
constexpr int kButtonPad = 4, kButtonGap = 2;

}  // namespace

void Form::Clear() {
  fields_.clear();
  buttons_.clear();
  current_ = 0;
}

std::shared_ptr<InputField> Form::AddInputField(std::string label, std::string text, int width,
                                                InputField::AcceptFn filter,
                                                InputField::ChangedFn changed) {
  auto f = std::make_shared<InputField>();
  f->SetLabel(std::move(label));
  f->SetFieldWidth(width);
  f->SetText(std::move(text));  // before the callback: setting up is not a change
  f->SetAcceptanceFunc(std::move(filter));
  f->SetChangedFunc(std::move(changed));
  fields_.push_back(f);
  return f;
}

std::shared_ptr<Button> Form::AddButton(std::string label, std::function<void()> selected) {
  auto b = std::make_shared<Button>(std::move(label));
  b->SetSelectedFunc(std::move(selected));
  buttons_.push_back(b);
  return b;
}

std::shared_ptr<InputField> Form::GetField(int i) const {
  return i >= 0 && i < FieldCount() ? fields_[static_cast<std::size_t>(i)] : nullptr;
}
std::shared_ptr<Button> Form::GetButton(int i) const {
  return i >= 0 && i < ButtonCount() ? buttons_[static_cast<std::size_t>(i)] : nullptr;
}

WidgetPtr Form::Element(int i) const {
  // With 2 fields, index 2 is button 0. An index out of range gives nullptr.
  if (i < FieldCount()) return GetField(i);
  return GetButton(i - FieldCount());
}

// The inner max keeps the upper bound at 0 for an empty form; clamp needs bounds that are in
// order.
void Form::SetFocusedItem(int index) { current_ = std::clamp(index, 0, std::max(0, Count() - 1)); }

WidgetPtr Form::FocusTarget() {
  // With no element to pass it to, the form takes the focus itself and can still answer Escape.
  if (Count() == 0) return shared_from_this();
  current_ = std::clamp(current_, 0, Count() - 1);
  return Element(current_);
}

bool Form::HasFocus() const {
  if (Focused()) return true;
  for (int i = 0; i < Count(); ++i)
    if (Element(i)->HasFocus()) return true;
  return false;
}

bool Form::HandleKey(const KeyEvent& key, const FocusFn& focus) {
  int at = -1;
  for (int i = 0; i < Count(); ++i)
    if (Element(i)->HasFocus()) at = i;
  if (at >= 0 && Element(at)->HandleKey(key, focus)) return true;
  if (key.key == KeyEscape) {
    if (!cancel_) return false;
    cancel_();
    return true;
  }
  if (Count() == 0) return false;
  // No element has the focus when the form itself holds it; movement then starts from current_.
  const int from = at >= 0 ? at : current_;
  int to;
  // With 3 elements, Tab from 2 gives 3 % 3 = 0 and Backtab from 0 gives 2 % 3 = 2; adding Count()
  // first keeps the remainder from going negative.
  if (key.key == KeyTab || (key.key == KeyEnter && from < FieldCount()))
    to = (from + 1) % Count();
  else if (key.key == KeyBacktab)
    to = (from + Count() - 1) % Count();
  else
    return false;
  current_ = to;
  if (focus) focus(Element(to));
  return true;
}

void Form::Draw(Canvas& canvas, const Rect& area) {
  canvas.Fill(area, U' ', kTheme.fg, bg_);
  if (area.Empty()) return;
  int labelCells = 0;
  for (const auto& f : fields_) labelCells = std::max(labelCells, Cells(f->GetLabel()));
  if (labelCells > 0) ++labelCells;  // one space between label and field
  int y = area.y;
  for (const auto& f : fields_) {
    f->SetLabelWidth(labelCells);
    f->Draw(canvas, Rect{area.x, y, area.w, 1});
    y += 2;
  }
  if (buttons_.empty()) return;
  int total = 0;
  for (const auto& b : buttons_) total += Cells(b->GetLabel()) + kButtonPad + kButtonGap;
  // No gap follows the last button: labels of 2 and 6 cells give 8 + 12 - 2 = 18, so centring in
  // 40 cells starts at offset 11.
  total -= kButtonGap;
  int x = area.x;
  if (buttonsAlign_ == Align::Center) x += std::max(0, (area.w - total) / 2);
  if (buttonsAlign_ == Align::Right) x += std::max(0, area.w - total);
  for (const auto& b : buttons_) {
    const int w = Cells(b->GetLabel()) + kButtonPad;
    b->Draw(canvas, Rect{x, y, w, 1});
    x += w + kButtonGap;
  }
}

}  // namespace brikal::widgets
