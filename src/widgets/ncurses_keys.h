// The ncursesw backend's key translation, kept apart from the terminal so it can be tested
// with plain values: what wget_wch returned, in order, becomes key and resize events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "widgets/screen.h"

namespace brikal::widgets {

struct RawKey {
  bool keyCode = false;     // wget_wch returned KEY_CODE_YES
  std::uint32_t value = 0;  // the key code or the character
  std::string name;         // for terminal-defined key codes: their terminfo name (kLFT5 ...)
};

// A sequence starting with Escape at raw[i], read whole: a key the terminal names (CSI and
// SS3 forms, xterm modifiers) or, with no key, a reply to a query (device attributes, a
// position, an OSC or DCS string) that is dropped. Length 0: none starts there.
struct EscapeSequence {
  std::size_t length = 0;
  std::optional<KeyEvent> key;
  bool incomplete = false;  // raw ends inside it
};
EscapeSequence ReadEscapeSequence(const std::vector<RawKey>& raw, std::size_t i);

// Escape directly followed by another key or a key's sequence becomes that key with ModAlt.
// With kept, a sequence or an Escape that raw ends inside is not translated: *kept is the
// count of raw keys at the end to read again with what follows. Without it (the terminal has
// sent nothing more for the escape delay) everything is taken as it stands.
std::vector<Event> TranslateKeys(const std::vector<RawKey>& raw, std::size_t* kept = nullptr);

// The colour index for #RRGGBB on a terminal with `colors` palette entries (16..255 of the
// xterm-256 palette, or the basic 16 / 8); -1 for the default colour.
int NearestPaletteColor(Color c, int colors);

}  // namespace brikal::widgets
