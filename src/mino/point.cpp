// Point operations.
#include "mino/point.h"

#include "base/saturate.h"

namespace brikal::mino {

// Formats a coordinate as text and adds two coordinates, saturating each axis on its own.
std::string Point::String() const { return "(" + std::to_string(X) + "," + std::to_string(Y) + ")"; }

Point Offset(Point p, Point q) { return {SatAdd(p.X, q.X), SatAdd(p.Y, q.Y)}; }

}  // namespace brikal::mino
