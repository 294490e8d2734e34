// Screen: the terminal as a grid of cells with colours, plus its key and resize events.
// Two backends: the ncursesw terminal (NewTerminalScreen) and MemoryScreen for tests
// (widgets/screen_memory.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace brikal::widgets {

// A colour is 0xRRGGBB, or kDefaultColor for the terminal's own foreground or background.
using Color = std::uint32_t;
inline constexpr Color kDefaultColor = 0xFF000000u;
constexpr Color Rgb(unsigned r, unsigned g, unsigned b) {
  return ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}
constexpr bool IsDefault(Color c) { return c > 0xFFFFFFu; }

// Key codes. Control keys keep their byte value (Ctrl+A 1 ... Ctrl+Z 26; Tab 9, Enter 13,
// Escape 27, Backspace as DEL 127 or as Ctrl+H 8). Every character key is KeyRune with the
// character in KeyEvent::rune. Named keys start at 257.
enum Key : int {
  KeyNUL = 0,  // Ctrl+Space
  KeyCtrlA = 1, KeyCtrlB, KeyCtrlC, KeyCtrlD, KeyCtrlE, KeyCtrlF, KeyCtrlG,
  KeyCtrlH = 8, KeyBackspace = 8,  // Ctrl+H and the BS byte
  KeyTab = 9,
  KeyCtrlJ = 10, KeyCtrlK, KeyCtrlL,
  KeyEnter = 13,
  KeyCtrlN = 14, KeyCtrlO, KeyCtrlP, KeyCtrlQ, KeyCtrlR, KeyCtrlS, KeyCtrlT, KeyCtrlU,
  KeyCtrlV, KeyCtrlW, KeyCtrlX, KeyCtrlY, KeyCtrlZ = 26,
  KeyEscape = 27,
  KeyBackspace2 = 127,  // the DEL byte most terminals send for Backspace
  KeyRune = 256,
  KeyUp = 257, KeyDown = 258, KeyRight = 259, KeyLeft = 260,
  KeyPgUp = 266, KeyPgDn = 267,
  KeyHome = 268, KeyEnd = 269, KeyInsert = 270, KeyDelete = 271,
  KeyBacktab = 278,  // Shift+Tab
  KeyF1 = 279,       // F1 ... F12 are 279 ... 290
  KeyF12 = 290,
};

// Modifier mask bits.
enum Mod : int { ModNone = 0, ModShift = 1, ModCtrl = 2, ModAlt = 4, ModMeta = 8 };

struct KeyEvent {
  int key = KeyNUL;
  char32_t rune = 0;  // the character of a KeyRune; the byte value of a control key
  int mods = ModNone;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};
inline KeyEvent RuneKey(char32_t r, int mods = ModNone) { return KeyEvent{KeyRune, r, mods}; }
inline KeyEvent NamedKey(int key, int mods = ModNone) {
  return KeyEvent{key, key < 32 || key == 127 ? static_cast<char32_t>(key) : 0, mods};
}

enum class EventKind { Key, Resize };
struct Event {
  EventKind kind = EventKind::Key;
  KeyEvent key;             // for Key
  int width = 0, height = 0;  // for Resize: the new size
  static Event OfKey(KeyEvent k) { return Event{EventKind::Key, k, 0, 0}; }
  static Event OfResize(int w, int h) { return Event{EventKind::Resize, {}, w, h}; }
};

// The drawing surface. One task (the application loop) draws and reads events; Wake may be
// called from any task.
class Screen {
 public:
  virtual ~Screen() = default;
  // Takes over the device. The memory screen needs nothing.
  virtual Status Init() = 0;
  // Gives the device back. Idempotent; safe to call on every exit path.
  virtual void Fini() = 0;

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The colours the device shows: 0 (none), 8, 16, 256, or 1 << 24 for direct colour.
  // Known once Init has run.
  virtual int Colors() const { return 1 << 24; }
  // Out-of-range cells are ignored; control characters and runes that do not take exactly
  // one cell are drawn as U+FFFD, so no text can move the cursor or send a sequence.
  virtual void SetCell(int x, int y, char32_t rune, Color fg, Color bg) = 0;
  // Sets every cell to a space in default colours.
  virtual void Clear() = 0;
  virtual void ShowCursor(int x, int y) = 0;
  virtual void HideCursor() = 0;
  // Brings the device up to date, writing only cells that changed since the last Show.
  virtual void Show() = 0;
  // Makes the next Show repaint every cell (after a resize or when the device was disturbed).
  virtual void Sync() = 0;

  // Waits up to timeout for a key or resize event. Empty on time-out or after Wake.
  virtual std::optional<Event> WaitEvent(std::chrono::milliseconds timeout) = 0;
  // Any task: makes a current or the next WaitEvent return early.
  virtual void Wake() = 0;
};

// Options for the terminal backend; the defaults are the process's own terminal.
struct TerminalOptions {
  std::FILE* out = nullptr;   // default stdout
  std::FILE* in = nullptr;    // default stdin
  std::string term;           // default $TERM
  // Size to use when the output is not a terminal (benchmarks writing to a file).
  int width = 0, height = 0;
};

// The ncursesw terminal: raw mode (Ctrl+C arrives as key 3), Alt+key from Escape-prefixed
// keys, resize events, colours in true colour when the terminal supports it and as the
// nearest xterm-256 colour otherwise (the palette is never redefined).
// Init registers Fini with the fatal hook and at exit; only one may be active at a time.
std::unique_ptr<Screen> NewTerminalScreen(TerminalOptions options = {});

// Whether terminfo knows the entry and it can move the cursor to a cell (a "dumb" terminal
// cannot: a cell screen on it would come out as a stream of text). Before any screen is open.
bool TerminalAddressesCursor(const std::string& term);

// Gives the terminal back if a terminal screen is active. Any task; for signal tasks and
// emergency exits. Same as calling Fini on the active screen.
void RestoreTerminal();

// The cell a rune is drawn as: controls (C0, DEL, C1), combining and wide runes become U+FFFD.
// Which runes count as one cell comes from the C library (as ncurses and the terminal count
// them), or from the Unicode tables where the system has no UTF-8 locale.
char32_t CellRune(char32_t r);
// The choice from the Unicode tables alone: what CellRune does without a UTF-8 locale.
char32_t CellRuneByUnicode(char32_t r);

}  // namespace brikal::widgets
