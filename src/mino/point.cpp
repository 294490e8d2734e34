// Point operations.
#include "mino/point.h"

#include "base/saturate.h"
#include "mino/mino.h"

namespace brikal::mino {

Mino Point::Neighborhood() const {
  return Mino{{SatSub(X, 1), Y}, {X, SatSub(Y, 1)}, {SatAdd(X, 1), Y}, {X, SatAdd(Y, 1)}};
}

std::string Point::String() const { return "(" + std::to_string(X) + "," + std::to_string(Y) + ")"; }

Point Offset(Point p, Point q) { return {SatAdd(p.X, q.X), SatAdd(p.Y, q.Y)}; }

}  // namespace brikal::mino
