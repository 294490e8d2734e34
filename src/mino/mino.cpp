// Mino geometry: sorting, text forms, origin, rotations and the canonical orientation.
#include "mino/mino.h"

#include <algorithm>
#include <limits>

#include "base/saturate.h"

namespace brikal::mino {

namespace {

// Geometry on an ordered list of cells, built so that one shape in any position or orientation
// ends up with one text. Canonical shifts the cells to the origin, picks the orientation whose
// sorted text is smallest, then lets Flatten lay a long side at the bottom. newMinos grows a shape
// by each point from newPoints and canonicalises the results. The turns do not shift, so negative
// coordinates are normal until Origin runs.
bool lessPoint(const Point& a, const Point& b) { return a.Y != b.Y ? a.Y < b.Y : a.X < b.X; }

// Output index k comes from input index k, which is how Origin, the rotations and Flatten keep the
// cell order.
template <typename F>
Mino mapCells(const Mino& m, F f) {
  Mino out;
  out.reserve(m.size());
  for (const Point& p : m) out.push_back(f(p));
  return out;
}

}  // namespace

// Defined here, not beside Point, so that the point's unit never includes the mino's.
Mino Point::Neighborhood() const {
  return Mino{{SatSub(X, 1), Y}, {X, SatSub(Y, 1)}, {SatAdd(X, 1), Y}, {X, SatAdd(Y, 1)}};
}

std::string Mino::String() const {
  Mino sorted = *this;
  std::sort(sorted.begin(), sorted.end(), lessPoint);
  std::string s;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (k > 0) s += ',';
    s += sorted[k].String();
  }
  return s;
}

Point Mino::minCoords() const {
  // Without this exit the INT64_MAX starting values below would be returned as the minimum.
  if (empty()) return {0, 0};
  Point m{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()};
  for (const Point& p : *this) {
    m.X = std::min(m.X, p.X);
    m.Y = std::min(m.Y, p.Y);
  }
  return m;
}

Mino Mino::Origin() const {
  const Point m = minCoords();
  // Differences of cells of one shape are small; the wrap-around form keeps hostile input defined.
  return mapCells(*this, [m](Point p) {
    return Point{static_cast<int64_t>(static_cast<uint64_t>(p.X) - static_cast<uint64_t>(m.X)),
                 static_cast<int64_t>(static_cast<uint64_t>(p.Y) - static_cast<uint64_t>(m.Y))};
  });
}

std::pair<int64_t, int64_t> Mino::Size() const {
  int64_t w = 0, h = 0;
  for (const Point& p : *this) {
    w = std::max(w, p.X);
    h = std::max(h, p.Y);
  }
  // Saturate: a cell at INT64_MAX gives a size of INT64_MAX rather than overflowing.
  auto plusOne = [](int64_t v) { return v == std::numeric_limits<int64_t>::max() ? v : v + 1; };
  return {plusOne(w), plusOne(h)};
}

bool Mino::HasPoint(Point p) const { return std::find(begin(), end(), p) != end(); }

bool Mino::Equal(const Mino& other) const {
  if (size() != other.size()) return false;
  // Equal counts plus containment one way prove equal sets only while the cells within each mino
  // are distinct.
  return std::all_of(other.begin(), other.end(), [this](const Point& p) { return HasPoint(p); });
}

std::string Mino::Render() const {
  const auto [w, h] = Size();
  std::string s;
  // Rows run from h - 1 down to 0, so cells with negative coordinates are not drawn; shift with
  // Origin first. An empty mino has height 1 and gives a single newline.
  for (int64_t y = h - 1; y >= 0; --y) {
    int64_t last = -1;
    for (const Point& p : *this) {
      if (p.Y == y) last = std::max(last, p.X);
    }
    for (int64_t x = 0; x <= last; ++x) s += HasPoint({x, y}) ? 'X' : ' ';
    s += '\n';
  }
  (void)w;
  return s;
}

std::vector<Mino> Mino::Variations() const {
  return {mapCells(*this, [](Point p) { return p.Rotate90(); }),
          mapCells(*this, [](Point p) { return p.Rotate180(); }),
          mapCells(*this, [](Point p) { return p.Rotate270(); })};
}

// Rows and columns are tested against 0 and h - 1, so the cells must already be at the origin. The
// turned result is left unshifted.
Mino Mino::Flatten() const {
  const auto [w, h] = Size();
  int bottom = 0, top = 0, left = 0;
  for (const Point& p : *this) {
    if (p.Y == 0) ++bottom;
    if (p.Y == h - 1 && p.Y != 0) ++top;
    if (p.X == 0) ++left;
  }
  (void)w;
  enum { kNone, kLeft, kTop } turn = kNone;
  int best = bottom;
  // Strict comparisons settle ties in favour of bottom, then left, then top.
  if (left > best) {
    turn = kLeft;
    best = left;
  }
  if (top > best) turn = kTop;
  switch (turn) {
    case kLeft: return mapCells(*this, [](Point p) { return p.Rotate270(); });
    case kTop: return mapCells(*this, [](Point p) { return p.Rotate180(); });
    case kNone: break;
  }
  return *this;
}

Mino Mino::Canonical() const {
  const Mino origin = Origin();
  const std::vector<Mino> variations = origin.Variations();
  std::string best = origin.String();
  const Mino* chosen = &origin;
  for (const Mino& v : variations) {
    std::string s = v.Origin().String();
    // On equal text the earlier orientation stays, which fixes the stored cell order of symmetric
    // shapes.
    if (s < best) {
      best = std::move(s);
      chosen = &v;
    }
  }
  // The smallest text may stand upright: a bar of four wins as (0,0),(0,1),(0,2),(0,3), and
  // Flatten counts left 4 against bottom 1 and turns it flat.
  return chosen->Origin().Flatten().Origin();
}

Mino Mino::newPoints() const {
  Mino out;
  for (const Point& p : *this) {
    for (const Point& n : p.Neighborhood()) {
      if (!HasPoint(n)) out.push_back(n);
    }
  }
  return out;
}

// An empty mino has no neighbours and so yields nothing. Duplicate points give duplicate minos,
// which the caller must filter.
std::vector<Mino> Mino::newMinos() const {
  std::vector<Mino> out;
  for (const Point& p : newPoints()) {
    Mino grown = *this;
    grown.push_back(p);
    out.push_back(grown.Canonical());
  }
  return out;
}

}  // namespace brikal::mino
