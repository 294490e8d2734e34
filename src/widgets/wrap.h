// Word wrapping: where a line of text breaks to fit a width. Every view that wraps text (the
// text views of each kind, the modal's box, which sizes itself by the rows its text takes)
// breaks lines here, so a word is cut only when it is wider than the whole line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace brikal::widgets {

// One row of a wrapped line: the runes [begin, end) of the line.
struct WrapRow {
  std::size_t begin = 0, end = 0;
  friend bool operator==(const WrapRow&, const WrapRow&) = default;
};

// The rows a line of runes (one cell each, no line feed) takes at a width of at least 1: a
// row ends before the last space that lets its words fit, and the spaces at a break are not
// shown; a word wider than the width fills whole rows. An empty line is one empty row.
std::vector<WrapRow> WrapLine(std::u32string_view line, int width);

// The rows UTF-8 text of several lines (split at '\n') takes at that width.
int WrappedRows(std::string_view text, int width);

}  // namespace brikal::widgets
