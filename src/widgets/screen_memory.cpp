// MemoryScreen: the screen of the tests. Show copies the drawing buffer to the visible one
// and counts the cells that changed, so tests can check both content and redraw cost.
#include "widgets/screen_memory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "base/utf8.h"

namespace brikal::widgets {

// Keeps a drawing grid and a visible grid, and passes events from other tasks to the drawing task.
// SetCell and Clear change only the back buffer, without the lock; Show copies the differences to
// front under the lock, where the readback methods find them. Events queue up until WaitEvent
// takes them. A new size waits in pendingSize until then, because replacing the buffers from
// another task would collide with unlocked drawing.
struct MemoryScreen::State {
  // w and h must stay declared before the buffers, since members are initialised in declaration
  // order and the cell count needs both.
  State(int width, int height)
      : w(std::max(0, width)), h(std::max(0, height)), back(static_cast<std::size_t>(w * h)), front(back) {}

  mutable std::mutex mu;
  std::condition_variable cv;
  int w, h;
  std::vector<Cell> back, front;
  // The cursor as last requested, and as the last Show published it.
  std::optional<std::pair<int, int>> cursor, shownCursor;
  bool sync = false;
  int lastChanges = 0, shows = 0;
  std::deque<Event> events;
  std::optional<std::pair<int, int>> pendingSize;
  // Remembers a Wake that comes while nobody waits, so that the next WaitEvent returns early.
  bool woken = false;
  std::atomic<int> colors{1 << 24};

  void ApplySizeLocked(int width, int height) {
    w = std::max(0, width);
    h = std::max(0, height);
    back.assign(static_cast<std::size_t>(w * h), Cell{});
    // Both grids start blank and equal, so without a Sync the next Show counts only cells drawn as
    // something other than a default blank.
    front = back;
  }
};

MemoryScreen::MemoryScreen(int width, int height) : s_(std::make_unique<State>(width, height)) {}
MemoryScreen::~MemoryScreen() = default;

int MemoryScreen::Colors() const { return s_->colors.load(); }
void MemoryScreen::SetColors(int colors) { s_->colors.store(colors); }

int MemoryScreen::Width() const {
  std::lock_guard lock(s_->mu);
  return s_->w;
}
int MemoryScreen::Height() const {
  std::lock_guard lock(s_->mu);
  return s_->h;
}

// The drawing buffer and the size belong to the drawing task: no lock on the hot path.
void MemoryScreen::SetCell(int x, int y, char32_t rune, Color fg, Color bg) {
  if (x < 0 || y < 0 || x >= s_->w || y >= s_->h) return;
  s_->back[static_cast<std::size_t>(y * s_->w + x)] = Cell{CellRune(rune), fg, bg};
}

void MemoryScreen::Clear() {
  std::fill(s_->back.begin(), s_->back.end(), Cell{});
}

void MemoryScreen::ShowCursor(int x, int y) {
  std::lock_guard lock(s_->mu);
  s_->cursor = std::pair{x, y};
}
void MemoryScreen::HideCursor() {
  std::lock_guard lock(s_->mu);
  s_->cursor.reset();
}

void MemoryScreen::Show() {
  std::lock_guard lock(s_->mu);
  int changes = 0;
  for (std::size_t i = 0; i < s_->back.size(); ++i) {
    // After Sync each cell counts as changed, drawn or not: 80 x 24 gives 1920. Cursor moves are
    // never counted.
    if (s_->sync || !(s_->front[i] == s_->back[i])) {
      s_->front[i] = s_->back[i];
      ++changes;
    }
  }
  s_->sync = false;
  s_->shownCursor = s_->cursor;
  s_->lastChanges = changes;
  ++s_->shows;
}

void MemoryScreen::Sync() {
  std::lock_guard lock(s_->mu);
  s_->sync = true;
}

std::optional<Event> MemoryScreen::WaitEvent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(s_->mu);
  // The condition is tested before sleeping and after each wake-up, so earlier events are not
  // missed and a spurious wake-up does not end the wait.
  s_->cv.wait_for(lock, timeout, [&] { return s_->woken || !s_->events.empty(); });
  // Cleared even when an event is returned, so one Wake does not also cut short a later wait.
  s_->woken = false;
  if (s_->events.empty()) return std::nullopt;
  Event e = s_->events.front();
  s_->events.pop_front();
  // An injected resize with no pending size passes through unchanged and leaves the grid as it is.
  if (e.kind == EventKind::Resize && s_->pendingSize) {
    // The new size takes effect on the drawing task, which owns the buffer.
    s_->ApplySizeLocked(s_->pendingSize->first, s_->pendingSize->second);
    s_->pendingSize.reset();
    e = Event::OfResize(s_->w, s_->h);
  }
  return e;
}

void MemoryScreen::Wake() {
  std::lock_guard lock(s_->mu);
  s_->woken = true;
  s_->cv.notify_all();
}

void MemoryScreen::SetSize(int width, int height) {
  std::lock_guard lock(s_->mu);
  // Only the latest size is kept, though each call queues an event: after 100 x 30 and then 60 x
  // 20, the first event taken already applies and reports 60 x 20.
  s_->pendingSize = std::pair{width, height};
  s_->events.push_back(Event::OfResize(width, height));
  s_->cv.notify_all();
}

void MemoryScreen::InjectEvent(Event e) {
  std::lock_guard lock(s_->mu);
  s_->events.push_back(e);
  s_->cv.notify_all();
}

MemoryScreen::Cell MemoryScreen::At(int x, int y) const {
  std::lock_guard lock(s_->mu);
  // Outside the grid a default blank comes back, which looks the same as an untouched cell.
  if (x < 0 || y < 0 || x >= s_->w || y >= s_->h) return Cell{};
  return s_->front[static_cast<std::size_t>(y * s_->w + x)];
}

std::string MemoryScreen::Row(int y) const {
  std::lock_guard lock(s_->mu);
  std::string out;
  if (y < 0 || y >= s_->h) return out;
  for (int x = 0; x < s_->w; ++x) utf8::Append(out, s_->front[static_cast<std::size_t>(y * s_->w + x)].rune);
  return out;
}

std::string MemoryScreen::Text() const {
  std::string out;
  // Height and Row each take the lock, which is not recursive, so this method must not hold it.
  for (int y = 0, h = Height(); y < h; ++y) out += Row(y) + "\n";
  return out;
}

std::optional<std::pair<int, int>> MemoryScreen::Cursor() const {
  std::lock_guard lock(s_->mu);
  return s_->shownCursor;
}
int MemoryScreen::LastShowChanges() const {
  std::lock_guard lock(s_->mu);
  return s_->lastChanges;
}
int MemoryScreen::Shows() const {
  std::lock_guard lock(s_->mu);
  return s_->shows;
}

}  // namespace brikal::widgets
