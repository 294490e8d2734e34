// TextView: shows text with optional scrolling, wrapping, alignment and colour markup.
// SetText, Clear, Write and GetText may be called from any task: the text is guarded by the
// view's own lock, so an append from another task and a draw on the UI task do not clash.
// The other settings belong to the UI task.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "widgets/markup.h"
#include "widgets/widget.h"

namespace brikal::widgets {

class TextView : public Widget {
 public:
  struct Options {
    // Off: the view always shows its last lines. On: it shows from the first shown line,
    // follows the end while end tracking is on, and scrolls with the arrow and page keys
    // when focused.
    bool scrollable = true;
    bool wrap = true;  // break long lines at the view's width, between words (widgets/wrap.h)
    Align align = Align::Left;
    bool markup = false;    // colour tags interpreted (see markup.h)
  };

  TextView() = default;
  explicit TextView(Options o) : opt_(o) {}

  // The six kinds of text view (the client uses all but the matrix kind, a block of coloured
  // text whose last lines show; its playfields are matrix views).
  static Options MatrixKind() { return {false, false, Align::Left, true}; }
  static Options MessageLogKind() { return {true, true, Align::Left, false}; }
  static Options CentredNoteKind() { return {true, true, Align::Center, false}; }
  static Options HeadingKind() { return {true, false, Align::Center, false}; }
  static Options RowLabelKind() { return {true, true, Align::Left, false}; }
  static Options ListViewKind() { return {true, true, Align::Left, true}; }

  // Any task.
  void SetText(std::string text);
  void Clear();
  void Write(std::string_view text);  // appends
  std::string GetText() const;
  // Keeps at most n lines (0: no bound): the oldest go as new ones arrive. A view scrolled
  // back keeps showing the lines it showed while they last.
  void SetMaxLines(std::size_t n);

  // UI task.
  void SetOptions(Options o) { opt_ = o; }
  const Options& GetOptions() const { return opt_; }
  void SetScrollable(bool on) { opt_.scrollable = on; }
  void SetWrap(bool on) { opt_.wrap = on; }
  void SetAlign(Align a) { opt_.align = a; }
  void SetMarkup(bool on) { opt_.markup = on; }
  bool IsScrollable() const { return opt_.scrollable; }
  void SetTextColor(Color c) { fg_ = c; }

  // First shown line and column; turns end tracking off. Clamped when drawn.
  void ScrollTo(int row, int column);
  // Turns end tracking on: the view keeps its last line in view as text arrives.
  void ScrollToEnd();
  void ScrollToBeginning();
  void SetColumnOffset(int column) { col_ = column < 0 ? 0 : column; }
  // The first shown line and column as of the last draw (or as last set).
  std::pair<int, int> GetScrollOffset() const { return {row_, col_}; }
  bool TrackingEnd() const { return trackEnd_; }

  void Draw(Canvas& canvas, const Rect& area) override;
  bool HandleKey(const KeyEvent& key, const FocusFn& focus) override;

 private:
  using Line = std::vector<StyledRune>;
  // The text laid out at this width; kept until the text, the width or a setting changes.
  const std::vector<Line>& Layout(int width);
  // One logical line, broken at the width when the view wraps.
  void AddLine(const Line& logical, int width, std::vector<Line>& out) const;

  Options opt_;
  Color fg_ = kTheme.fg;
  mutable std::mutex mu_;
  std::string text_;        // guarded by mu_
  std::uint64_t version_ = 1;  // guarded by mu_; counts changes of text_
  std::size_t maxLines_ = 0;   // guarded by mu_
  std::size_t lines_ = 1;      // guarded by mu_; lines in text_
  // Guarded by mu_: what the bound took since the last layout, so a scrolled view can move
  // up by its rows; once more than a whole bound went, only that it did.
  void forgetDroppedL();
  std::string dropped_;
  std::size_t droppedLines_ = 0;
  bool droppedAll_ = false;
  void TrimL();
  struct Cache {
    std::uint64_t version = 0;
    int width = -1;
    Options opt;
    Color fg = 0, bg = 0;
    std::vector<Line> lines;
  } cache_;
  int row_ = 0, col_ = 0;
  bool trackEnd_ = false;
  int lastHeight_ = 1;
};

}  // namespace brikal::widgets
