// TextView: the text is parsed into styled lines at draw time, under the view's lock, and the
// visible window of lines is drawn with the view's alignment and offsets.
#include "widgets/text_view.h"

#include <algorithm>
#include <string>

#include "widgets/wrap.h"

namespace brikal::widgets {
namespace {

using Line = std::vector<StyledRune>;

// Counts newlines, not lines: a whole text has one line more than this, and an appended piece adds
// exactly this many.
std::size_t CountLines(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

void TextView::SetText(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
  lines_ = CountLines(text_) + 1;
  forgetDroppedL();
  TrimL();
  ++version_;
}

void TextView::Clear() {
  std::lock_guard lock(mu_);
  text_.clear();
  lines_ = 1;
  forgetDroppedL();
  ++version_;
}

void TextView::forgetDroppedL() {
  // A new text keeps nothing of what the old one dropped, so the scroll place is not moved for it.
  dropped_.clear();
  droppedLines_ = 0;
  droppedAll_ = false;
}

void TextView::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  text_.append(text);
  // The piece up to the first newline continues the current last line: "a" and then "b\nc" make 2
  // lines.
  lines_ += CountLines(text);
  TrimL();
  ++version_;
}

void TextView::SetMaxLines(std::size_t n) {
  std::lock_guard lock(mu_);
  maxLines_ = n;
  TrimL();
  ++version_;
}

// Runs with mu_ held by the caller. Each caller raises version_ afterwards, which makes the next
// Layout take up the recorded drop.
void TextView::TrimL() {
  if (maxLines_ == 0 || lines_ <= maxLines_) return;
  std::size_t drop = lines_ - maxLines_, pos = 0;
  // drop is at most lines_ - 1, the number of newlines in text_, so find cannot miss. With a bound
  // of 4 and "l1\nl2\nl3\nl4\nl5", drop is 1 and pos ends at 3, the start of l2.
  for (std::size_t k = 0; k < drop; ++k) pos = text_.find('\n', pos) + 1;
  // Keeps dropped_ from growing while the view is written to but not drawn: with a bound of 4, 2
  // lines recorded and 3 more going make 5, so the flag replaces the text.
  if (droppedLines_ + drop > maxLines_) {
    droppedAll_ = true;
    dropped_.clear();
    droppedLines_ = 0;
  } else if (!droppedAll_) {
    dropped_.append(text_, 0, pos);
    droppedLines_ += drop;
  }
  text_.erase(0, pos);
  lines_ = maxLines_;
}

std::string TextView::GetText() const {
  std::lock_guard lock(mu_);
  return text_;
}

void TextView::ScrollTo(int row, int column) {
  row_ = std::max(0, row);
  col_ = std::max(0, column);
  trackEnd_ = false;
}

void TextView::ScrollToEnd() { trackEnd_ = true; }

void TextView::ScrollToBeginning() {
  row_ = 0;
  col_ = 0;
  trackEnd_ = false;
}

// The returned lines are read after the lock is released. That works because SetText, Clear and
// Write change the text and its counters but not cache_.
const std::vector<TextView::Line>& TextView::Layout(int width) {
  std::lock_guard lock(mu_);
  Cache& c = cache_;
  const Options& o = opt_;
  if (c.version == version_ && c.width == width && c.fg == fg_ && c.bg == bg_ &&
      c.opt.scrollable == o.scrollable && c.opt.wrap == o.wrap &&
      c.opt.align == o.align && c.opt.markup == o.markup)
    return c.lines;
  Line logical;
  Color fg = fg_, bg = bg_;
  // Lines the bound took move a view scrolled back up by their rows.
  if (droppedAll_) {
    row_ = 0;
  } else if (!dropped_.empty()) {
    // One dropped line may have filled several rows, so the dropped text is laid out again to
    // count them: at width 5 a wrapped "abcdefghij" took 2 rows, and row_ goes from 3 to 1.
    std::vector<Line> gone;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = dropped_.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      logical.clear();
      ParseMarkup(std::string_view(dropped_).substr(pos, nl - pos), o.markup, fg, bg, fg_, bg_, logical);
      AddLine(logical, width, gone);
    }
    row_ = std::max(0, row_ - static_cast<int>(gone.size()));
    fg = fg_, bg = bg_;
  }
  dropped_.clear();
  droppedLines_ = 0;
  droppedAll_ = false;
  c.lines.clear();
  const std::string_view text = text_;
  std::size_t pos = 0;
  // The piece after the last newline is a line too, even when empty, which agrees with the count
  // in lines_.
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view part =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    logical.clear();
    ParseMarkup(part, o.markup, fg, bg, fg_, bg_, logical);
    AddLine(logical, width, c.lines);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  c.version = version_;
  c.width = width;
  c.opt = o;
  c.fg = fg_;
  c.bg = bg_;
  return c.lines;
}

void TextView::AddLine(const Line& logical, int width, std::vector<Line>& out) const {
  if (!opt_.wrap || width <= 0) {
    out.push_back(logical);
    return;
  }
  std::u32string runes;
  runes.reserve(logical.size());
  for (const StyledRune& r : logical) runes.push_back(r.rune);
  // runes has one entry per styled rune, so the row bounds index logical as well and each rune
  // keeps its colours.
  for (const WrapRow& row : WrapLine(runes, width))
    out.emplace_back(logical.begin() + static_cast<std::ptrdiff_t>(row.begin),
                     logical.begin() + static_cast<std::ptrdiff_t>(row.end));
}

void TextView::Draw(Canvas& canvas, const Rect& area) {
  if (area.Empty()) return;
  const std::vector<Line>& lines = Layout(area.w);
  const int n = static_cast<int>(lines.size());
  const int maxRow = std::max(0, n - area.h);
  // The place is written back, so GetScrollOffset and the next key start from what was really
  // shown. 5 lines in 2 rows give a maxRow of 3.
  if (!opt_.scrollable || trackEnd_)
    row_ = maxRow;
  else
    row_ = std::clamp(row_, 0, maxRow);
  std::size_t longest = 0;
  for (const Line& l : lines) longest = std::max(longest, l.size());
  col_ = std::clamp(col_, 0, std::max(0, static_cast<int>(longest) - area.w));
  lastHeight_ = area.h;

  // Every cell is written once: the line's runes where it reaches, background elsewhere.
  const Rect vis = canvas.Clip().Intersect(area);
  for (int y = vis.y; y < vis.y + vis.h; ++y) {
    // Counted from area.y, not vis.y, so a view clipped at its top leaves out the hidden rows.
    const int li = row_ + (y - area.y);
    const Line* line = li < n ? &lines[static_cast<std::size_t>(li)] : nullptr;
    const int len = line ? static_cast<int>(line->size()) : 0;
    int start = 0;
    // An odd spare cell goes to the right: 5 runes in 10 cells start at 2 and leave 3 after them.
    if (len < area.w && opt_.align == Align::Center) start = (area.w - len) / 2;
    if (len < area.w && opt_.align == Align::Right) start = area.w - len;
    start -= col_;
    for (int x = vis.x; x < vis.x + vis.w; ++x) {
      // With col_ 2 and a left-aligned line, start is -2, so the first cell of the area shows rune
      // 2.
      const int i = x - area.x - start;
      if (i >= 0 && i < len) {
        const StyledRune& r = (*line)[static_cast<std::size_t>(i)];
        canvas.Put(x, y, r.rune, r.fg, r.bg);
      } else {
        canvas.Put(x, y, U' ', fg_, bg_);
      }
    }
  }
}

bool TextView::HandleKey(const KeyEvent& key, const FocusFn&) {
  if (!opt_.scrollable) return false;
  const int page = std::max(1, lastHeight_);
  // Reports the key as used even when the view is already at its edge; the next Draw clamps a row
  // or column that went too far.
  auto scroll = [&](int rows, int cols) {
    ScrollTo(row_ + rows, col_ + cols);
    return true;
  };
  switch (key.key) {
    case KeyUp: return scroll(-1, 0);
    case KeyDown: return scroll(1, 0);
    case KeyLeft: return scroll(0, -1);
    case KeyRight: return scroll(0, 1);
    case KeyPgUp: return scroll(-page, 0);
    case KeyPgDn: return scroll(page, 0);
    case KeyHome: ScrollToBeginning(); return true;
    case KeyEnd: ScrollToEnd(); return true;
    default: return false;
  }
}

}  // namespace brikal::widgets
