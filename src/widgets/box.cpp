// Box: fills its area with its background colour.
#include "widgets/box.h"

namespace brikal::widgets {

void Box::Draw(Canvas& canvas, const Rect& area) { canvas.Fill(area, U' ', kTheme.fg, bg_); }

}  // namespace brikal::widgets
