// The frame every menu screen shares: the name in block letters with travelling colours and
// two columns of falling pieces (animated by the title task), the footer, and the fitting of
// each screen's grid into 80 x 24 or the terminal's size. Also the building blocks the menu
// screens make their grids of.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/task.h"
#include "client/layout.h"
#include "client/shared.h"
#include "mino/matrix.h"
#include "mino/piece.h"
#include "widgets/application.h"
#include "widgets/box.h"
#include "widgets/button.h"
#include "widgets/grid.h"
#include "widgets/input_field.h"
#include "widgets/matrix_view.h"
#include "widgets/text_view.h"

namespace brikal::client {

using TextViewPtr = std::shared_ptr<widgets::TextView>;
using ButtonPtr = std::shared_ptr<widgets::Button>;
using GridPtr = std::shared_ptr<widgets::Grid>;
using FieldPtr = std::shared_ptr<widgets::InputField>;
using MatrixViewPtr = std::shared_ptr<widgets::MatrixView>;

// A text view of a kind, with its first text.
TextViewPtr MakeView(widgets::TextView::Options o, std::string text = {});
// A one-row grid of spacer, first, spacer, second, spacer (two 10-cell buttons).
GridPtr ButtonRow(const widgets::WidgetPtr& spacer, const ButtonPtr& first, const ButtonPtr& second);
// A field row: a label and a widget side by side in two equal columns.
GridPtr LabelledRow(const std::string& label, const widgets::WidgetPtr& w);
// A notice: a modal dialog without buttons, shown as a screen's root.
widgets::WidgetPtr Notice(const std::string& text);

class MenuFrame {
 public:
  MenuFrame(Shared& shared, widgets::Application& app);
  // Stops the title task.
  ~MenuFrame();
  MenuFrame(const MenuFrame&) = delete;
  MenuFrame& operator=(const MenuFrame&) = delete;

  // Writes the footer (from shared.connect, set by then) and starts the title task;
  // animating: the menus are shown at first.
  void Start(bool animating);
  // The footer names the server in shared.connect again (it changed). UI task.
  void ShowServer();
  // The menus are shown (the title task draws at once and then in its rhythm) or hidden.
  void SetAnimating(bool on);

  // A menu screen's grid: the side columns over spanRows rows and the header in row 0 around
  // one column of entries. On a short terminal the header's row goes first, then the rows of
  // cuts in order, each down to its floor; fitted is told the rows each fitting gives.
  using FittedFn = std::function<void(const std::vector<int>& rows)>;
  GridPtr InnerGrid(std::vector<int> rows, int spanRows, std::vector<RowCut> cuts, FittedFn fitted = {});
  // The inner grid framed in the middle of the terminal; focus: the frame passes its focus in.
  GridPtr Wrap(const GridPtr& inner, bool focus);
  // The terminal's size: the frame shrinks to a smaller terminal.
  void Fit(int w, int h);
  // The terminal size the menu screen with this root needs: its column of entries, and its
  // rows with every cut made (a row of the rest at least one); 0 × 0 for any other root.
  widgets::Size Needs(const widgets::WidgetPtr& root) const;
  // The colours the screen shows, for the decorations.
  void SetColors(int colors) { colors_ = colors; }

  // One step of the name's colours, and the three decorations drawn. UI task.
  void RenderTitle();
  widgets::WidgetPtr Spacer() const { return spacer_; }
  widgets::MatrixView& NameView() { return *name_; }

 private:
  void BuildMatrixes();
  void Animate(const StopToken& stop);

  Shared& shared_;
  widgets::Application& app_;
  std::shared_ptr<widgets::Box> spacer_ = std::make_shared<widgets::Box>();
  MatrixViewPtr left_, name_, right_;
  TextViewPtr footer_;
  GridPtr header_;
  std::shared_ptr<mino::Matrix> leftMatrix_, nameMatrix_, rightMatrix_;
  std::vector<std::shared_ptr<mino::Piece>> leftPieces_, rightPieces_;
  int colors_ = 1 << 24;  // what the screen shows; UI task

  struct MenuGrid {
    GridPtr grid;
    std::vector<int> rows;     // the heights at full size
    std::vector<RowCut> cuts;  // where rows go on a shorter terminal, in order
    FittedFn fitted;
    GridPtr wrap;              // the frame around it
    int flexRows = 0;          // rows that take what is left
  };
  std::vector<MenuGrid> grids_;
  std::vector<GridPtr> wraps_;

  std::atomic<bool> animating_{false};
  Chan<int> wake_{10};
  Task task_;
};

}  // namespace brikal::client
