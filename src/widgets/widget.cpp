// Canvas clipping and the focus plumbing shared by every widget.
#include "widgets/widget.h"

#include <algorithm>
#include <atomic>

#include "base/utf8.h"

namespace brikal::widgets {

// Keeps drawing inside a clip rectangle and holds the shared focus and frame bookkeeping. Clipped
// can only narrow a canvas, and cells and cursor positions are tested against its clip before they
// reach the Screen. NotePlacement stamps a widget's area with the global frame counter, which
// NextFrame advances.
Rect Rect::Intersect(const Rect& o) const {
  const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  const int x1 = std::min(x + w, o.x + o.w), y1 = std::min(y + h, o.y + o.h);
  return Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

Canvas Canvas::Clipped(const Rect& r) const { return Canvas(s_, clip_.Intersect(r)); }

namespace {
std::atomic<std::uint64_t> g_frame{1};  // drawing is the UI task's; atomic for tests' tasks
}  // namespace

void Widget::NotePlacement(const Rect& area, const Rect& clip) { placed_ = {area, clip, g_frame.load()}; }
std::uint64_t Widget::CurrentFrame() { return g_frame.load(); }
void Widget::NextFrame() { g_frame.fetch_add(1); }

void Canvas::Put(int x, int y, char32_t rune, Color fg, Color bg) {
  if (clip_.Contains(x, y)) s_.SetCell(x, y, rune, fg, bg);
}

void Canvas::Fill(const Rect& r, char32_t rune, Color fg, Color bg) {
  const Rect a = clip_.Intersect(r);
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) s_.SetCell(x, y, rune, fg, bg);
}

int Canvas::Print(int x, int y, std::string_view text, Color fg, Color bg, int maxCells) {
  int used = 0;
  std::size_t i = 0;
  while (i < text.size() && used < maxCells) {
    // Clipped cells still count as used, so text starting left of the clip keeps its columns.
    Put(x + used, y, utf8::Next(text, i), fg, bg);
    ++used;
  }
  return used;
}

void Canvas::SetCursor(int x, int y) {
  if (clip_.Contains(x, y)) s_.ShowCursor(x, y);
}

bool Widget::HandleKey(const KeyEvent&, const FocusFn&) { return false; }

void SetFocusFlag(Widget& w, bool on) { w.focused_ = on; }

WidgetPtr ResolveFocus(WidgetPtr w) {
  for (int depth = 0; w && depth < 64; ++depth) {
    WidgetPtr next = w->FocusTarget();
    // A widget that names itself, or nothing, is where the focus lands.
    if (!next || next == w) return w;
    w = std::move(next);
  }
  return w;
}

void Render(Screen& screen, Widget& w) {
  Canvas c(screen);
  // Hidden first, so the cursor shows afterwards only if drawing turns it on again.
  screen.HideCursor();
  w.Draw(c, c.Clip());
  screen.Show();
}

}  // namespace brikal::widgets
