// Colour markup for text views: "[#RRGGBB]" sets the foreground, "[#RRGGBB:#RRGGBB]" both
// colours, "-" in either place returns that colour to the default ("[-:-]" resets both) and
// an empty place keeps it ("[:#RRGGBB]"). Tags are not shown; anything else in brackets is
// text. A tag body followed by extra '[' before the ']' is an escaped tag: "[-:-[]" shows
// "[-:-]". EscapeMarkup uses that form, so any text can be put into a markup view as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "widgets/screen.h"

namespace brikal::widgets {

struct StyledRune {
  char32_t rune;
  Color fg, bg;
  friend bool operator==(const StyledRune&, const StyledRune&) = default;
};

// Text that shows exactly as given when placed into a markup view.
std::string EscapeMarkup(std::string_view text);

// Decodes UTF-8 text into runes with colours, starting from fg and bg (updated in place, so
// colours carry over to the next call). Without markup the text is taken as it stands.
void ParseMarkup(std::string_view text, bool markup, Color& fg, Color& bg,
                 const Color defaultFg, const Color defaultBg, std::vector<StyledRune>& out);

}  // namespace brikal::widgets
