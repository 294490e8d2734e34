// MemoryScreen: the screen of the tests. Show copies the drawing buffer to the visible one
// and counts the cells that changed, so tests can check both content and redraw cost.
#include <algorithm>

#include "base/utf8.h"
#include "widgets/screen.h"

namespace brikal::widgets {

MemoryScreen::MemoryScreen(int width, int height)
    : w_(std::max(0, width)), h_(std::max(0, height)),
      back_(static_cast<std::size_t>(w_ * h_)), front_(back_) {}

int MemoryScreen::Width() const {
  std::lock_guard lock(mu_);
  return w_;
}
int MemoryScreen::Height() const {
  std::lock_guard lock(mu_);
  return h_;
}

// The drawing buffer and the size belong to the drawing task: no lock on the hot path.
void MemoryScreen::SetCell(int x, int y, char32_t rune, Color fg, Color bg) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  back_[static_cast<std::size_t>(y * w_ + x)] = Cell{CellRune(rune), fg, bg};
}

void MemoryScreen::Clear() {
  std::fill(back_.begin(), back_.end(), Cell{});
}

void MemoryScreen::ShowCursor(int x, int y) {
  std::lock_guard lock(mu_);
  cursor_ = std::pair{x, y};
}
void MemoryScreen::HideCursor() {
  std::lock_guard lock(mu_);
  cursor_.reset();
}

void MemoryScreen::Show() {
  std::lock_guard lock(mu_);
  int changes = 0;
  for (std::size_t i = 0; i < back_.size(); ++i) {
    if (sync_ || !(front_[i] == back_[i])) {
      front_[i] = back_[i];
      ++changes;
    }
  }
  sync_ = false;
  shownCursor_ = cursor_;
  lastChanges_ = changes;
  ++shows_;
}

void MemoryScreen::Sync() {
  std::lock_guard lock(mu_);
  sync_ = true;
}

std::optional<Event> MemoryScreen::WaitEvent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return woken_ || !events_.empty(); });
  woken_ = false;
  if (events_.empty()) return std::nullopt;
  Event e = events_.front();
  events_.pop_front();
  if (e.kind == EventKind::Resize && pendingSize_) {
    // The new size takes effect on the drawing task, which owns the buffer.
    ApplySizeLocked(pendingSize_->first, pendingSize_->second);
    pendingSize_.reset();
    e = Event::OfResize(w_, h_);
  }
  return e;
}

void MemoryScreen::ApplySizeLocked(int width, int height) {
  w_ = std::max(0, width);
  h_ = std::max(0, height);
  back_.assign(static_cast<std::size_t>(w_ * h_), Cell{});
  front_ = back_;
}

void MemoryScreen::Wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  cv_.notify_all();
}

void MemoryScreen::SetSize(int width, int height) {
  std::lock_guard lock(mu_);
  pendingSize_ = std::pair{width, height};
  events_.push_back(Event::OfResize(width, height));
  cv_.notify_all();
}

void MemoryScreen::InjectEvent(Event e) {
  std::lock_guard lock(mu_);
  events_.push_back(e);
  cv_.notify_all();
}

MemoryScreen::Cell MemoryScreen::At(int x, int y) const {
  std::lock_guard lock(mu_);
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return Cell{};
  return front_[static_cast<std::size_t>(y * w_ + x)];
}

std::string MemoryScreen::Row(int y) const {
  std::lock_guard lock(mu_);
  std::string out;
  if (y < 0 || y >= h_) return out;
  for (int x = 0; x < w_; ++x) utf8::Append(out, front_[static_cast<std::size_t>(y * w_ + x)].rune);
  return out;
}

std::string MemoryScreen::Text() const {
  std::string out;
  for (int y = 0, h = Height(); y < h; ++y) out += Row(y) + "\n";
  return out;
}

std::optional<std::pair<int, int>> MemoryScreen::Cursor() const {
  std::lock_guard lock(mu_);
  return shownCursor_;
}
int MemoryScreen::LastShowChanges() const {
  std::lock_guard lock(mu_);
  return lastChanges_;
}
int MemoryScreen::Shows() const {
  std::lock_guard lock(mu_);
  return shows_;
}

}  // namespace brikal::widgets
