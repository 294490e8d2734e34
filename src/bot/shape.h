// Shape: what the search needs of one piece shape, worked out once from the game's own piece
// code: the spawn cells and, for each rotation state and direction, the cells one quarter
// turn gives (they depend only on the state and direction, as the piece re-bases its cells
// before turning), each as bit rows for the board.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bot/board.h"
#include "mino/mino.h"

namespace brikal::bot {

inline constexpr int kMaxShapeRows = 8;

// A piece's cells relative to its position, as bit rows from its lowest cell row up.
struct Cells {
  int minX = 0;   // lowest column offset; bit 0 of a mask is this column
  int minY = 0;   // row offset of masks[0]
  int width = 0;  // columns spanned
  int rows = 0;   // entries of masks in use
  int count = 0;  // cells
  std::array<uint16_t, kMaxShapeRows> masks{};

  // Whether these cells fit at position (x, y): the position's row not negative, every cell
  // inside the board and on an empty cell.
  bool Fits(const Board& b, int x, int y) const;
  // Writes the cells at (x, y); the caller has checked Fits.
  void Put(Board& b, int x, int y) const;
};

// The offsets a turn tries, in the game's order, until the turned piece fits.
inline constexpr std::array<std::array<int, 2>, 8> kKicks{
    {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {-1, -1}, {1, -1}, {-2, 0}, {2, 0}}};

enum Turn : int { TurnCW = 0, TurnCCW = 1 };

class Shape {
 public:
  // Empty when the shape is empty or too large for the board's masks.
  static std::optional<Shape> Make(const mino::Mino& mino, int boardWidth);

  const Cells& Spawn() const { return spawn_; }
  // The cells after one turn out of rotation state s (0..3).
  const Cells& Turned(int s, Turn t) const { return turned_[static_cast<std::size_t>(s & 3)][t]; }
  // Where the piece enters: the game's spawn column, then the first of the buffer rows up to
  // the second-to-top where it fits; empty when none does.
  std::optional<std::array<int, 2>> SpawnAt(const Board& b) const;

 private:
  Cells spawn_;
  int spawnWidth_ = 0;  // the spawn cells' width as the game measures it
  std::array<std::array<Cells, 2>, 4> turned_{};
};

}  // namespace brikal::bot
