// The ncursesw backend's key translation, kept apart from the terminal so it can be tested
// with plain values: what wget_wch returned, in order, becomes key and resize events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "widgets/screen.h"

namespace brikal::widgets {

struct RawKey {
  bool keyCode = false;     // wget_wch returned KEY_CODE_YES
  std::uint32_t value = 0;  // the key code or the character
  std::string name;         // for terminal-defined key codes: their terminfo name (kLFT5 ...)
};

// Escape directly followed by another key in the same read becomes that key with ModAlt.
std::vector<Event> TranslateKeys(const std::vector<RawKey>& raw);

// The colour index for #RRGGBB on a terminal with `colors` palette entries (16..255 of the
// xterm-256 palette, or the basic 16 / 8); -1 for the default colour.
int NearestPaletteColor(Color c, int colors);

}  // namespace brikal::widgets
