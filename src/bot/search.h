// The placement search: every placement a piece reaches from where it stands by turning,
// then moving sideways, then dropping straight down, and the features that score a board.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bot/board.h"
#include "bot/shape.h"

namespace brikal::bot {

// The presses a bot makes, one to one with the game's player actions of the same names.
enum class Action : uint8_t { RotateCCW, RotateCW, MoveLeft, MoveRight, SoftDrop, HardDrop };
const char* ActionName(Action a);

// How a plan ends: a hard drop at once, or soft drops down to the resting row first (and
// then the hard drop, which locks it before its lock delay would).
enum class Drop : uint8_t { Hard, Soft };

// One reachable placement: the turns taken (path), where the turns left the piece and where
// it locks. Rotation and position are the piece's own, as the game keeps them.
struct Placement {
  uint8_t path = 0;  // index into kPaths
  int rotation = 0;  // state 0..3 when it locks
  int turnedX = 0, turnedY = 0;  // position after the turns, before moving sideways
  int x = 0, y = 0;              // position when it locks
  const Cells* cells = nullptr;  // the shape's cells in that state (owned by the Shape)
};

// The turn sequences tried, fewest presses first: none, clockwise, counter-clockwise, two
// clockwise. Together they give every state.
inline constexpr std::array<std::array<int8_t, 2>, 4> kPaths{{{-1, -1}, {TurnCW, -1}, {TurnCCW, -1}, {TurnCW, TurnCW}}};

inline constexpr int kMaxPlacements = 4 * kMaxWidth;

struct Placements {
  std::array<Placement, kMaxPlacements> list;
  int count = 0;
};

// Every distinct placement (distinct cells on the board) of shape reachable from (x, y) in
// its spawn state.
void Reach(const Board& b, const Shape& shape, int x, int y, Placements& out);

// The presses that take the piece from its spawn state to p.
std::vector<Action> Actions(const Placement& p, Drop drop);

// What one placement did: the board after it (full rows cleared) and the move's own terms.
struct Landing {
  Board after;
  int lines = 0;
  int eroded = 0;          // the piece's cells in the cleared rows, times the rows cleared
  double landingHeight = 0;  // the middle row of the piece where it locked
};
Landing Land(const Board& b, const Placement& p);

// A board's shape terms.
struct Features {
  int aggregateHeight = 0;
  int holes = 0;  // empty cells with a filled cell above them in their column
  int bumpiness = 0;
  int wells = 0;  // each open well of depth d counts 1 + 2 + ... + d
  int rowTransitions = 0;     // filled/empty changes along rows, the walls filled
  int columnTransitions = 0;  // the same up the columns, the floor filled
};
Features Measure(const Board& b);

// A linear evaluation: the weighted sum of a board's features and a move's terms.
struct Weights {
  double aggregateHeight = 0, holes = 0, bumpiness = 0, wells = 0, rowTransitions = 0, columnTransitions = 0;
  double lines = 0, eroded = 0, landingHeight = 0;
  double garbage = 0;  // lines a clear sends (combos included); ours, not from a published set
};
double Score(const Weights& w, const Features& f);
double Score(const Weights& w, const Landing& l, int garbage);

}  // namespace brikal::bot
