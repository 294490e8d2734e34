// Helpers for the toolkit's tests and the client's: a widget that fills its area with one
// letter, readers of what a memory screen shows (buttons, the focused one, colours), and an
// application running on its own task with a memory screen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "widgets/application.h"
#include "widgets/screen_memory.h"
#include "widgets/widget.h"

namespace brikal::widgets::testing {

class Letter : public Widget {
 public:
  explicit Letter(char32_t c, Color fg = kDefaultColor) : c_(c), fg_(fg) {}
  void Draw(Canvas& canvas, const Rect& area) override {
    canvas.Fill(area, c_, fg_, bg_);
    last = area;
  }
  Rect last;

 private:
  char32_t c_;
  Color fg_;
};

// The runs of button cells (plain or focused) of every row, in screen order, trimmed: the
// entries a player sees.
inline std::vector<std::string> Buttons(const MemoryScreen& s) {
  std::vector<std::string> out;
  for (int y = 0; y < s.Height(); ++y) {
    std::string run;
    for (int x = 0; x <= s.Width(); ++x) {
      const auto bg = x < s.Width() ? s.At(x, y).bg : kDefaultColor;
      if (bg == kTheme.buttonBg || bg == kTheme.buttonFocusBg) {
        utf8::Append(run, s.At(x, y).rune);
      } else if (!run.empty()) {
        const auto a = run.find_first_not_of(' '), b = run.find_last_not_of(' ');
        if (a != std::string::npos) out.push_back(run.substr(a, b - a + 1));
        run.clear();
      }
    }
  }
  return out;
}

// The text of the focused button (drawn inverted), trimmed; empty when none is.
inline std::string Focused(const MemoryScreen& s) {
  for (int y = 0; y < s.Height(); ++y) {
    std::string run;
    for (int x = 0; x <= s.Width(); ++x) {
      const bool focused = x < s.Width() && s.At(x, y).bg == kTheme.buttonFocusBg &&
                           s.At(x, y).fg == kTheme.buttonFocusFg;
      if (focused) {
        utf8::Append(run, s.At(x, y).rune);
        continue;
      }
      const auto a = run.find_first_not_of(' '), b = run.find_last_not_of(' ');
      if (a != std::string::npos) return run.substr(a, b - a + 1);
      run.clear();
    }
  }
  return "";
}

// The colours of every cell, to compare two frames.
inline std::vector<std::pair<Color, Color>> Colours(const MemoryScreen& s) {
  std::vector<std::pair<Color, Color>> out;
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x) out.emplace_back(s.At(x, y).fg, s.At(x, y).bg);
  return out;
}

inline bool HasColour(const MemoryScreen& s, Color c) {
  for (const auto& [fg, bg] : Colours(s))
    if (fg == c || bg == c) return true;
  return false;
}

// Rows of a memory screen after drawing w over it.
inline std::vector<std::string> Draw(Widget& w, int width, int height) {
  MemoryScreen s(width, height);
  Render(s, w);
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) rows.push_back(s.Row(y));
  return rows;
}

// Runs an Application with a memory screen on a thread of its own.
class RunningApp {
 public:
  explicit RunningApp(int w = 40, int h = 10)
      : screen(std::make_shared<MemoryScreen>(w, h)), app(screen) {}
  ~RunningApp() { Finish(); }

  void Start() {
    thread_ = std::thread([this] { status_ = app.Run(); });
  }
  // Runs fn on the loop and waits for it.
  void OnLoop(std::function<void()> fn) {
    std::promise<void> done;
    auto f = done.get_future();
    ASSERT_TRUE(app.QueueUpdate([&] {
      fn();
      done.set_value();
    }));
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  // Waits until everything queued so far has run and been drawn.
  void Settle() {
    OnLoop([] {});
    OnLoop([] {});
  }
  void Key(KeyEvent k) { ASSERT_TRUE(app.QueueEvent(Event::OfKey(k))); }
  void Finish() {
    app.Stop();
    if (thread_.joinable()) thread_.join();
  }
  bool Ended(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (app.Running() || !started()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::shared_ptr<MemoryScreen> screen;
  Application app;

 private:
  bool started() const { return thread_.joinable(); }
  std::thread thread_;
  Status status_;
};

}  // namespace brikal::widgets::testing
