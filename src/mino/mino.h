// Mino: a polyomino, an ordered list of distinct cells. Every operation returns a new mino
// and keeps the cell order (each output cell comes from the input cell at the same index).
// Generate enumerates every one-sided shape of a rank in canonical form and fixed order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "mino/point.h"

namespace brikal::mino {

class Mino : public std::vector<Point> {
 public:
  using std::vector<Point>::vector;

  // The cells ordered by Y, then X, "(x,y)" joined by ","; empty text for an empty mino.
  std::string String() const;
  // (smallest X, smallest Y); (0, 0) for an empty mino.
  Point minCoords() const;
  // Shifted so the smallest X and Y are 0. An empty mino stays empty.
  Mino Origin() const;
  // (largest X + 1, largest Y + 1), maxima starting from 0.
  std::pair<int64_t, int64_t> Size() const;
  bool HasPoint(Point p) const;
  // Same set of cells (order ignored).
  bool Equal(const Mino& other) const;
  // Picture from the top row down, X for each cell, no trailing spaces, newline after each row.
  std::string Render() const;
  // The three rotations: Rotate90, Rotate180, Rotate270 of every cell (not shifted).
  std::vector<Mino> Variations() const;
  // Turns the longest outer row or column (bottom, then left, then top) to the bottom.
  Mino Flatten() const;
  // The canonical orientation of the shape, at the origin.
  Mino Canonical() const;
  // Free neighbours of every cell, in cell and neighbourhood order, duplicates kept.
  Mino newPoints() const;
  // Every one-cell extension, each in canonical form.
  std::vector<Mino> newMinos() const;
};

// Every shape of rank cells in canonical form, in generation order. Rank < 0 fails with
// "invalid rank".
Result<std::vector<Mino>> Generate(int rank);

}  // namespace brikal::mino
