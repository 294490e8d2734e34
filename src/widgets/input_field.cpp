// InputField: edits runes; the text is kept both as runes (for the cursor) and as UTF-8.
#include "widgets/input_field.h"

#include <algorithm>

#include "base/utf8.h"

namespace brikal::widgets {
namespace {

std::u32string Decode(std::string_view s) {
  // The loop has no increment of its own: utf8::Next moves i past what it decoded.
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(utf8::Next(s, i));
  return out;
}

std::string Encode(const std::u32string& runes) {
  std::string out;
  for (char32_t r : runes) utf8::Append(out, r);
  return out;
}

int Cells(std::string_view s) { return static_cast<int>(utf8::Count(s)); }

}  // namespace

// text_ is encoded back from the runes, not copied from the argument, so the two forms agree
// whatever the decoder made of the input. Unlike Edit, this reports a change even when the text is
// the same, and the acceptance function is not asked.
void InputField::SetText(std::string text) {
  runes_ = Decode(text);
  text_ = Encode(runes_);
  cursor_ = runes_.size();
  if (changed_) changed_(text_);
}

// The cursor is set even when the text stays the same, but then no change is reported, as for
// Ctrl+K at the end. The callback runs last, when runes, cursor and UTF-8 text already agree.
void InputField::Edit(std::u32string next, std::size_t cursor) {
  const bool same = next == runes_;
  runes_ = std::move(next);
  cursor_ = std::min(cursor, runes_.size());
  if (same) return;
  text_ = Encode(runes_);
  if (changed_) changed_(text_);
}

bool InputField::HandleKey(const KeyEvent& in, const FocusFn&) {
  KeyEvent key = in;
  if (hook_) {
    std::optional<KeyEvent> passed = hook_(in);
    if (!passed) return true;  // swallowed
    key = *passed;
  }
  // Edits are made on a copy, so a refused character leaves the field as it was.
  std::u32string next = runes_;
  const std::size_t c = std::min(cursor_, runes_.size());
  switch (key.key) {
    case KeyRune: {
      // Alt+letter and similar belong to whoever handles shortcuts, not to the text.
      if (key.mods & (ModAlt | ModCtrl | ModMeta)) return false;
      const char32_t r = key.rune;
      if (utf8::IsControl(r)) return true;
      next.insert(next.begin() + static_cast<std::ptrdiff_t>(c), r);
      // The filter sees the whole text as it would become. Only typed characters pass through it,
      // not deletions, and a refused key still counts as handled.
      if (accept_ && !accept_(Encode(next), r)) return true;
      Edit(std::move(next), c + 1);
      return true;
    }
    case KeyLeft: cursor_ = c > 0 ? c - 1 : 0; return true;
    case KeyRight: cursor_ = std::min(c + 1, runes_.size()); return true;
    case KeyHome:
    case KeyCtrlA: cursor_ = 0; return true;
    case KeyEnd:
    case KeyCtrlE: cursor_ = runes_.size(); return true;
    case KeyBackspace:
    case KeyBackspace2:
      if (c == 0) return true;
      next.erase(c - 1, 1);
      Edit(std::move(next), c - 1);
      return true;
    case KeyDelete:
    case KeyCtrlD:
      if (c >= next.size()) return true;
      next.erase(c, 1);
      Edit(std::move(next), c);
      return true;
    case KeyCtrlK:
      // erase throws for a start beyond the end; c is clamped to the length, so at the end this
      // removes nothing.
      next.erase(c);
      Edit(std::move(next), c);
      return true;
    case KeyCtrlU:
      next.erase(0, c);
      Edit(std::move(next), 0);
      return true;
    // Spaces left of the cursor go first, then the word before them: "ab cd  " with the cursor at
    // 7 steps to 5, then 3, leaving "ab ".
    case KeyCtrlW: {
      std::size_t p = c;
      while (p > 0 && next[p - 1] == U' ') --p;
      while (p > 0 && next[p - 1] != U' ') --p;
      next.erase(p, c - p);
      Edit(std::move(next), p);
      return true;
    }
    default: return false;
  }
}

void InputField::Draw(Canvas& canvas, const Rect& area) {
  canvas.Fill(area, U' ', kTheme.fg, bg_);
  if (area.Empty()) return;
  const int labelCells = labelWidth_ > 0 ? labelWidth_ : Cells(label_);
  canvas.Print(area.x, area.y, label_, labelFg_, bg_, std::min(labelCells, area.w));
  const int fx = area.x + std::min(labelCells, area.w);
  const int room = area.x + area.w - fx;
  const int fw = width_ == 0 ? room : std::min(width_, room);
  if (fw <= 0) return;
  canvas.Fill(Rect{fx, area.y, fw, 1}, U' ', fieldFg_, fieldBg_);
  // Scroll only when the text does not fit; then keep the cursor (which may sit one past the
  // last rune) inside the field.
  const int cur = static_cast<int>(cursor_), len = static_cast<int>(runes_.size());
  if (len <= fw) {
    offset_ = 0;
  } else {
    // With 10 runes, 6 cells and the cursor at 10, both bounds are 5: runes 5 to 9 show and the
    // last cell is left for the cursor. The lower bound cannot pass the upper one, as clamp
    // requires, because cur <= len, fw >= 1 and len > fw here.
    offset_ = std::clamp(offset_, std::max(0, cur - fw + 1), std::min(cur, len - fw + 1));
  }
  for (int i = 0; i < fw && offset_ + i < static_cast<int>(runes_.size()); ++i)
    canvas.Put(fx + i, area.y, runes_[static_cast<std::size_t>(offset_ + i)], fieldFg_, fieldBg_);
  if (Focused()) canvas.SetCursor(fx + cur - offset_, area.y);
}

}  // namespace brikal::widgets
