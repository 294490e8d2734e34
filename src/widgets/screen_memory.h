// MemoryScreen: a screen in memory for tests, with a settable size, injected events and a
// readback of what the last Show made visible.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "widgets/screen.h"

namespace brikal::widgets {

// Drawing and WaitEvent belong to one task (the loop's); SetSize, the injection and the
// readback may be called from any task.
class MemoryScreen : public Screen {
 public:
  struct Cell {
    char32_t rune = U' ';
    Color fg = kDefaultColor;
    Color bg = kDefaultColor;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  MemoryScreen(int width = 80, int height = 24);
  ~MemoryScreen() override;

  Status Init() override { return {}; }
  void Fini() override {}
  int Width() const override;
  int Height() const override;
  int Colors() const override;
  void SetCell(int x, int y, char32_t rune, Color fg, Color bg) override;
  void Clear() override;
  void ShowCursor(int x, int y) override;
  void HideCursor() override;
  void Show() override;
  void Sync() override;
  std::optional<Event> WaitEvent(std::chrono::milliseconds timeout) override;
  void Wake() override;

  // Any task: the colours this screen claims to show (direct colour by default).
  void SetColors(int colors);
  // Any task. Queues a resize event; the new size (with a cleared buffer) takes effect when
  // the drawing task takes that event from WaitEvent.
  void SetSize(int width, int height);
  // Any task. Queues an event as if the device had reported it.
  void InjectEvent(Event e);
  void InjectKey(KeyEvent k) { InjectEvent(Event::OfKey(k)); }

  // Readback of what the last Show made visible. Any task.
  Cell At(int x, int y) const;
  std::string Row(int y) const;   // UTF-8, one rune per cell, trailing spaces kept
  std::string Text() const;       // every row, each followed by '\n'
  // Cursor position after the last Show, or empty when hidden.
  std::optional<std::pair<int, int>> Cursor() const;
  // Cells written by the last Show; 0 when the frame was identical to the one before.
  int LastShowChanges() const;
  int Shows() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace brikal::widgets
