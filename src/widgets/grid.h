// Grid: lays items out in rows and columns, without borders or gaps.
//
// Sizes: a positive size is fixed; a negative size is a proportional weight and 0 counts as
// weight 1; rows or columns that items reach beyond the lists have weight 1. The space left
// after the fixed sizes goes to the proportional ones in order, each taking
// remaining * weight / remaining weights (fraction dropped); a negative remainder gives 0.
// A row or column of size 0 after this is not drawn. Items may span rows and columns and may
// overlap; one widget may be added several times.
#pragma once

#include <climits>
#include <vector>

#include "widgets/widget.h"

namespace brikal::widgets {

// A size that gives its row or column no cells at all (0 itself is a share of weight 1).
inline constexpr int kGridNone = INT_MIN;

// The sizes of count rows (or columns) sharing total cells under the rule above.
std::vector<int> GridSizes(const std::vector<int>& sizes, int count, int total);

class Grid : public Widget {
 public:
  Grid() = default;
  void SetRows(std::vector<int> rows) { rows_ = std::move(rows); }
  void SetColumns(std::vector<int> columns) { columns_ = std::move(columns); }
  const std::vector<int>& Rows() const { return rows_; }
  const std::vector<int>& Columns() const { return columns_; }

  // Places w at (row, column) spanning rowSpan x columnSpan (at least 1 each). When focus
  // is set, the grid passes its focus to this item if it is the first such item.
  void AddItem(WidgetPtr w, int row, int column, int rowSpan = 1, int columnSpan = 1,
               bool focus = false);
  // Removes every placement of w.
  void RemoveItem(const WidgetPtr& w);
  void Clear() { items_.clear(); }

  void Draw(Canvas& canvas, const Rect& area) override;
  bool HandleKey(const KeyEvent& key, const FocusFn& focus) override;
  WidgetPtr FocusTarget() override;
  bool HasFocus() const override;

 private:
  struct Item {
    WidgetPtr w;
    int row, col, rowSpan, colSpan;
    bool focus;
  };
  std::vector<int> rows_, columns_;
  std::vector<Item> items_;
};

}  // namespace brikal::widgets
