// Combo: the garbage a landing's clear sends, by the game's combo rules. A clear inside the
// running combo's window adds to the combo and widens the window (by less each time); a
// landing that clears nothing neither counts nor breaks it, only time ends it.
#pragma once

#include <cstdint>

namespace brikal::bot {

class Combo {
 public:
  // A landing that cleared lines rows at time nowNs (nanoseconds on any steady clock): the
  // garbage it sends before any cancelling of pending garbage.
  int64_t Clear(int64_t lines, int64_t nowNs);
  // The combo a clear at nowNs would join (0 when the window has closed by then).
  int64_t Running(int64_t nowNs) const { return count_ > 0 && end_ > nowNs ? count_ : 0; }
  // The lines a clear sends when it makes the combo count combo.
  static int64_t Sent(int64_t lines, int64_t combo);

 private:
  int64_t count_ = 0;
  int64_t end_ = 0;
};

}  // namespace brikal::bot
