// The menu frame: the title animation (the name in block letters with travelling colours, two
// columns of falling pieces), and fitting the menu screens into the terminal.
#include "client/menu_frame.h"

#include <algorithm>
#include <random>
#include <vector>

#include "base/fatal.h"
#include "base/utf8.h"
#include "client/chat_command.h"
#include "client/options.h"
#include "client/render.h"
#include "mino/mino.h"
#include "mino/rules.h"
#include "widgets/modal.h"

namespace brikal::client {
namespace {

using widgets::TextView;

// BRIKAL, five rows from the top, one 5-column glyph per letter with a gap of one column.
constexpr const char* kGlyphs[6][5] = {
    {"XXXX.", "X...X", "XXXX.", "X...X", "XXXX."},
    {"XXXX.", "X...X", "XXXX.", "X..X.", "X...X"},
    {"XXXXX", "..X..", "..X..", "..X..", "XXXXX"},
    {"X...X", "X..X.", "XXX..", "X..X.", "X...X"},
    {".XXX.", "X...X", "XXXXX", "X...X", "X...X"},
    {"X....", "X....", "X....", "X....", "XXXXX"},
};
constexpr mino::Block kLetterColors[6] = {mino::BlockSolidRed,  mino::BlockSolidYellow, mino::BlockSolidGreen,
                                          mino::BlockSolidCyan, mino::BlockSolidBlue,   mino::BlockSolidMagenta};

mino::Block NextNameColor(mino::Block b) {
  switch (b) {
    case mino::BlockSolidBlue: return mino::BlockSolidCyan;
    case mino::BlockSolidCyan: return mino::BlockSolidGreen;
    case mino::BlockSolidGreen: return mino::BlockSolidYellow;
    case mino::BlockSolidYellow: return mino::BlockSolidRed;
    case mino::BlockSolidRed: return mino::BlockSolidMagenta;
    case mino::BlockSolidMagenta: return mino::BlockSolidBlue;
    default: return b;
  }
}

// The process-wide generator of the title animation; only the title task draws from it.
std::mt19937& TitleRandom() {
  static std::mt19937 g{std::random_device{}()};
  return g;
}

// The last n runes of s.
std::string LastRunes(const std::string& s, std::size_t n) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); utf8::Next(s, i)) starts.push_back(i);
  return starts.size() <= n ? s : s.substr(starts[starts.size() - n]);
}

// The footer under the title name, as wide as the name: the server online play uses (or that
// there is none; a long address keeps its end) and the version.
std::string TitleFooter(const std::string& server) {
  constexpr std::size_t kServerWidth = 25;
  std::string shown = ServerSet(server) ? server : "no server set";
  if (utf8::Count(shown) > kServerWidth) shown = "…" + LastRunes(shown, kServerWidth - 1);
  std::string out = " " + shown;
  const std::size_t width = utf8::Count(out);
  out.append(width < 27 ? 27 - width : 1, ' ');
  return out + "v" + kClientVersion;
}

void Step(mino::Matrix& side, std::vector<std::shared_ptr<mino::Piece>>& pieces) {
  // The grid holds the falling pieces alone: drawn anew each step.
  mino::Clear(side);
  mino::MatrixLock lock(side);
  std::uniform_int_distribution<int> quarter(0, 3);
  for (auto& p : pieces) {
    p->Position.Y -= 1;
    if (p->Position.Y < -3) p->Position.Y = side.H + 2;
    if (quarter(TitleRandom()) == 0) {
      p->Cells = p->Rotate(1, mino::RotationCW);
      p->ApplyRotation(1, mino::RotationCW);
    }
    for (const mino::Point& c : p->Cells) mino::SetBlock(side, p->Position.X + c.X, p->Position.Y + c.Y, p->Solid);
  }
}

// The menu frame: 80 x 24 around a 34-column column of entries, smaller where the terminal is.
constexpr int kMenuWidth = 80, kMenuHeight = 24, kMenuEntryWidth = 34;

}  // namespace

TextViewPtr MakeView(TextView::Options o, std::string text) {
  auto v = std::make_shared<TextView>(o);
  if (!text.empty()) v->SetText(std::move(text));
  return v;
}

GridPtr ButtonRow(const widgets::WidgetPtr& spacer, const ButtonPtr& first, const ButtonPtr& second) {
  auto g = std::make_shared<widgets::Grid>();
  g->SetRows({1});
  g->SetColumns({-1, 10, 1, 10, -1});
  g->AddItem(spacer, 0, 0);
  g->AddItem(first, 0, 1);
  g->AddItem(spacer, 0, 2);
  g->AddItem(second, 0, 3);
  g->AddItem(spacer, 0, 4);
  return g;
}

GridPtr LabelledRow(const std::string& label, const widgets::WidgetPtr& w) {
  auto g = std::make_shared<widgets::Grid>();
  g->AddItem(MakeView(TextView::RowLabelKind(), label), 0, 0);
  g->AddItem(w, 0, 1);
  return g;
}

widgets::WidgetPtr Notice(const std::string& text) {
  auto modal = std::make_shared<widgets::Modal>();
  modal->SetText(text);
  modal->ClearButtons();
  return modal;
}

MenuFrame::MenuFrame(Shared& shared, widgets::Application& app) : shared_(shared), app_(app) {
  // A short frame shows the decorations' last rows.
  left_ = std::make_shared<widgets::MatrixView>();
  name_ = std::make_shared<widgets::MatrixView>();
  right_ = std::make_shared<widgets::MatrixView>();
  for (const auto& v : {left_, name_, right_}) v->SetAnchorBottom(true);
  footer_ = MakeView(TextView::RowLabelKind(), TitleFooter(shared_.connect));
  header_ = std::make_shared<widgets::Grid>();
  header_->SetRows({3, 2});
  header_->AddItem(name_, 0, 0);
  header_->AddItem(footer_, 1, 0);
  BuildMatrixes();
}

MenuFrame::~MenuFrame() {
  wake_.Close();
  task_.RequestStop();
  task_.Join();
}

void MenuFrame::BuildMatrixes() {
  leftMatrix_ = mino::NewMatrix(21, 48, 0, nullptr, nullptr, mino::MatrixCustom);
  nameMatrix_ = mino::NewMatrix(36, 6, 0, nullptr, nullptr, mino::MatrixCustom);
  rightMatrix_ = mino::NewMatrix(21, 48, 0, nullptr, nullptr, mino::MatrixCustom);
  {
    mino::MatrixLock lock(*nameMatrix_);
    for (int letter = 0; letter < 6; ++letter) {
      for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 5; ++col) {
          if (kGlyphs[letter][4 - row][col] != 'X') continue;
          const int64_t x = 6 * letter + col + 1;
          if (!mino::SetBlock(*nameMatrix_, x, row, kLetterColors[letter]))
            fatal("failed to set title block " + mino::Point{x - 1, row}.String());
        }
      }
    }
  }
  auto minos = mino::Generate(4);
  if (!minos.ok()) fatal("failed to render title: failed to generate minos: " + minos.error().message);
  const auto& shapes = minos.value();
  for (int i = 0; i <= 10; ++i) {
    for (int j = 0; j < 4; ++j) {
      const std::size_t k = static_cast<std::size_t>(4 * i + j);
      const mino::Mino& shape = shapes[k % shapes.size()];
      if (j % 2 == 0) {
        leftPieces_.push_back(mino::NewPiece(shape, {5 * j + 3, 5 * i}));
      } else {
        rightPieces_.push_back(mino::NewPiece(shape, {5 * j + 2, 5 * i}));
      }
    }
  }
}

void MenuFrame::Start(bool animating) {
  footer_->SetText(TitleFooter(shared_.connect));  // the server is known by now
  animating_.store(animating);
  auto title = Task::Start([this](const StopToken& stop) { Animate(stop); });
  if (!title.ok()) fatal("failed to initialize GUI: " + title.error().message);
  task_ = std::move(title.value());
  task_.OnStop([this] { wake_.Close(); });
}

void MenuFrame::ShowServer() { footer_->SetText(TitleFooter(shared_.connect)); }

void MenuFrame::SetAnimating(bool on) {
  animating_.store(on);
  if (on) wake_.TrySend(0);
}

void MenuFrame::Animate(const StopToken& stop) {
  const auto period = shared_.timing.titleStep;
  auto next = std::chrono::steady_clock::now();  // the first step is drawn at once
  while (!stop.StopRequested()) {
    if (animating_.load()) {
      Step(*leftMatrix_, leftPieces_);
      Step(*rightMatrix_, rightPieces_);
      app_.QueueUpdateDraw([this] { RenderTitle(); });
    }
    next += period;
    for (;;) {
      auto woken = wake_.RecvUntil(next);
      if (woken) {  // showing the menu: draw now and restart the rhythm
        next = std::chrono::steady_clock::now();
        break;
      }
      if (wake_.Closed() || stop.StopRequested()) return;
      if (std::chrono::steady_clock::now() >= next) break;
    }
  }
}

void MenuFrame::RenderTitle() {
  {
    mino::MatrixLock lock(*nameMatrix_);
    mino::Cells& cells = nameMatrix_->M;
    for (std::size_t i = 0; i < cells.size(); ++i) cells.Set(i, NextNameColor(cells[i]));
  }
  const RenderStyle style{1, false, colors_};
  RenderMatrixes(*name_, {nameMatrix_}, style);
  RenderMatrixes(*left_, {leftMatrix_}, style);
  RenderMatrixes(*right_, {rightMatrix_}, style);
}

GridPtr MenuFrame::InnerGrid(std::vector<int> rows, int spanRows, std::vector<RowCut> cuts, FittedFn fitted) {
  auto g = std::make_shared<widgets::Grid>();
  g->SetRows(rows);
  // On a short terminal the header goes first (row 0), then what cuts says.
  std::vector<RowCut> order{RowCut{0, 0}};
  for (const RowCut& c : cuts) order.push_back(c);
  const int flex = static_cast<int>(std::count_if(rows.begin(), rows.end(), [](int r) { return r <= 0; }));
  grids_.push_back({g, std::move(rows), std::move(order), std::move(fitted), nullptr, flex});
  g->SetColumns({-1, kMenuEntryWidth, -1});
  g->AddItem(left_, 0, 0, spanRows, 1);
  g->AddItem(header_, 0, 1);
  g->AddItem(right_, 0, 2, spanRows, 1);
  return g;
}

GridPtr MenuFrame::Wrap(const GridPtr& inner, bool focus) {
  auto g = std::make_shared<widgets::Grid>();
  wraps_.push_back(g);
  g->SetRows({-1, kMenuHeight, -1});
  g->SetColumns({-1, kMenuWidth, -1});
  g->AddItem(spacer_, 0, 0, 1, 3);
  g->AddItem(spacer_, 1, 0);
  g->AddItem(inner, 1, 1, 1, 1, focus);
  g->AddItem(spacer_, 1, 2);
  for (MenuGrid& m : grids_) {
    if (m.grid == inner) m.wrap = g;
  }
  return g;
}

widgets::Size MenuFrame::Needs(const widgets::WidgetPtr& root) const {
  for (const MenuGrid& m : grids_) {
    if (!root || m.wrap != root) continue;
    int rows = m.flexRows;
    for (int r : FitRows(m.rows, 0, m.cuts)) rows += r > 0 ? r : 0;
    return {kMenuEntryWidth, rows};
  }
  return {};
}

void MenuFrame::Fit(int w, int h) {
  // A terminal smaller than the frame: the frame shrinks to it, the decorative side columns
  // give up their width first, and the header its rows, so the entries stay whole.
  const int fw = std::min(w, kMenuWidth), fh = std::min(h, kMenuHeight);
  for (const GridPtr& wrap : wraps_) {
    wrap->SetRows({-1, fh, -1});
    wrap->SetColumns({-1, fw, -1});
  }
  for (const MenuGrid& m : grids_) {
    m.grid->SetColumns({-1, std::min(fw, kMenuEntryWidth), -1});
    // A row of the rest keeps one row of its own before the fixed ones take all.
    const std::vector<int> rows = FitRows(m.rows, fh - m.flexRows, m.cuts);
    // A row cut to nothing has no cells (the grid's 0 alone would take a share of the rest).
    std::vector<int> sizes = rows;
    for (int& r : sizes) r = r == 0 ? widgets::kGridNone : r;
    m.grid->SetRows(sizes);
    if (m.fitted) m.fitted(rows);
  }
}

}  // namespace brikal::client
