// Word wrapping shared by every view that breaks lines.
#include "widgets/wrap.h"

#include <string>

#include "base/utf8.h"

namespace brikal::widgets {

std::vector<WrapRow> WrapLine(std::u32string_view line, int width) {
  std::vector<WrapRow> rows;
  const std::size_t w = width < 1 ? 1 : static_cast<std::size_t>(width);
  std::size_t start = 0;
  while (line.size() - start > w) {
    // At the last space within reach (the one just past the width counts too), unless only
    // spaces come before it: then, as for a word wider than the width, at the width.
    std::size_t cut = start + w, next = cut;
    for (std::size_t p = start + w; p > start; --p) {
      if (line[p] != U' ') continue;
      std::size_t end = p;
      while (end > start && line[end - 1] == U' ') --end;
      if (end == start) break;
      cut = end;
      for (next = p; next < line.size() && line[next] == U' ';) ++next;  // not shown
      break;
    }
    rows.push_back({start, cut});
    start = next;
    if (start == line.size()) return rows;  // the line ended in the spaces of a break
  }
  rows.push_back({start, line.size()});
  return rows;
}

int WrappedRows(std::string_view text, int width) {
  int rows = 0;
  std::u32string line;
  for (std::size_t i = 0;;) {
    if (i >= text.size()) {
      rows += static_cast<int>(WrapLine(line, width).size());
      return rows;
    }
    const char32_t r = utf8::Next(text, i);
    if (r == U'\n') {
      rows += static_cast<int>(WrapLine(line, width).size());
      line.clear();
    } else {
      line.push_back(r);
    }
  }
}

}  // namespace brikal::widgets
