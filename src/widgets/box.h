// Box: an empty widget that only paints its background (spacers).
#pragma once

#include "widgets/widget.h"

namespace brikal::widgets {

class Box : public Widget {
 public:
  Box() = default;
  explicit Box(Color bg) { bg_ = bg; }
  void Draw(Canvas& canvas, const Rect& area) override;
};

}  // namespace brikal::widgets
