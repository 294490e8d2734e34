// Widget: the base of every element of the toolkit, and Canvas, the clipped view of a screen
// that a widget draws into. Widgets are shared: one widget may stand in several places, so a
// widget is told its area at every draw instead of keeping one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "widgets/screen.h"

namespace brikal::widgets {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  Rect Intersect(const Rect& o) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A size in cells: what a screen needs, or what it has.
struct Size {
  int w = 0, h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

enum class Align { Left, Center, Right };

// The toolkit's default colours. Widgets start with these; callers may change them per widget.
struct Theme {
  Color fg = kDefaultColor;
  Color bg = kDefaultColor;
  Color labelFg = 0xFFFF55;
  Color fieldFg = 0xFFFFFF;
  Color fieldBg = 0x3A3A3A;
  Color buttonFg = 0xFFFFFF;
  Color buttonBg = 0x3A3A3A;
  Color buttonFocusFg = 0x000000;
  Color buttonFocusBg = 0xFFFFFF;
  Color modalFg = 0xFFFFFF;
  Color modalBg = 0x1C2A4A;
};
inline constexpr Theme kTheme{};

// Drawing goes through a Canvas so nothing lands outside the area a widget was given.
class Canvas {
 public:
  explicit Canvas(Screen& s) : s_(s), clip_{0, 0, s.Width(), s.Height()} {}
  // The part of clip on the screen.
  Canvas(Screen& s, const Rect& clip) : s_(s), clip_(Rect{0, 0, s.Width(), s.Height()}.Intersect(clip)) {}
  // A canvas limited to the part of r inside this one's clip.
  Canvas Clipped(const Rect& r) const;
  const Rect& Clip() const { return clip_; }

  void Put(int x, int y, char32_t rune, Color fg, Color bg);
  void Fill(const Rect& r, char32_t rune, Color fg, Color bg);
  // Writes UTF-8 text from (x, y) on one row, at most maxCells cells; returns the cells used.
  int Print(int x, int y, std::string_view text, Color fg, Color bg, int maxCells);
  // Places the terminal cursor, if (x, y) is inside the clip.
  void SetCursor(int x, int y);

 private:
  Screen& s_;
  Rect clip_;
};

class Widget;
using WidgetPtr = std::shared_ptr<Widget>;
// Moves the application's focus; handed to key handlers so containers can move it.
using FocusFn = std::function<void(WidgetPtr)>;

// All methods run on the application's task (the UI task) unless a widget says otherwise.
class Widget : public std::enable_shared_from_this<Widget> {
 public:
  virtual ~Widget() = default;

  // Draws the widget over area; the canvas clips what falls outside the visible part.
  virtual void Draw(Canvas& canvas, const Rect& area) = 0;

  // Called with a key when this widget holds the focus or contains the widget that does.
  // Returns true when the key was used; a container acts on keys its child left unused.
  virtual bool HandleKey(const KeyEvent& key, const FocusFn& focus);

  // The widget that actually receives the focus when it is given to this one (a grid passes
  // it to its first item flagged for focus, a form to its current element).
  virtual WidgetPtr FocusTarget() { return shared_from_this(); }

  // True when this widget or one inside it has the focus.
  virtual bool HasFocus() const { return focused_; }
  // True when this very widget has the focus.
  bool Focused() const { return focused_; }

  void SetBackgroundColor(Color c) { bg_ = c; }
  Color BackgroundColor() const { return bg_; }

  // Where a container last drew this widget (its area and the visible part of it), and in
  // which full frame: a frame that redraws only changed widgets draws them there again.
  void NotePlacement(const Rect& area, const Rect& clip);
  struct Placement {
    Rect area, clip;
    std::uint64_t frame = 0;
  };
  const Placement& LastPlacement() const { return placed_; }
  // The number of the full frame being drawn (the application counts them).
  static std::uint64_t CurrentFrame();
  static void NextFrame();

 protected:
  Color bg_ = kTheme.bg;

 private:
  friend class Application;
  friend void SetFocusFlag(Widget&, bool);
  bool focused_ = false;
  Placement placed_;
};

// Follows FocusTarget until it settles (bounded, so a bad cycle cannot hang the loop).
WidgetPtr ResolveFocus(WidgetPtr w);

// Draws w over the whole screen and shows it. For tests and tools; the application does
// the same in its loop.
void Render(Screen& screen, Widget& w);

}  // namespace brikal::widgets
