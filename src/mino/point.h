// Point: one cell coordinate. X grows to the right, Y upward; row 0 is the bottom row.
#pragma once

#include <cstdint>
#include <string>

namespace brikal::mino {

class Mino;

struct Point {
  int64_t X = 0;
  int64_t Y = 0;

  Point Rotate90() const { return {Y, -X}; }
  Point Rotate180() const { return {-X, -Y}; }
  Point Rotate270() const { return {-Y, X}; }
  Point Reflect() const { return {-X, Y}; }
  // The four edge neighbours: left, below, right, above.
  Mino Neighborhood() const;
  // "(X,Y)", e.g. "(3,-1)".
  std::string String() const;

  friend bool operator==(const Point&, const Point&) = default;
};

// p + q, saturating: coordinates may come from peers.
Point Offset(Point p, Point q);

}  // namespace brikal::mino
