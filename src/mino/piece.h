// Piece: the falling piece, a mino at a position with its colours, rotation state and the
// bookkeeping of the lock delay. Fields are public: the wire layer fills Position, Cells,
// Ghost, Solid and Rotation of a received copy directly. A piece has no lock of its own: the
// active piece of a matrix is guarded by the matrix's lock, any other one has one owner.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "mino/block.h"
#include "mino/mino.h"
#include "mino/point.h"

namespace brikal::mino {

inline constexpr int kMaxResets = 15;
inline constexpr int RotationCW = 0;
inline constexpr int RotationCCW = 1;

using TimePoint = std::chrono::steady_clock::time_point;

class Piece {
 public:
  Point Position;                 // "pp"
  Mino Cells;                     // "pm", relative to Position
  Block Ghost = BlockNone;        // "pg"
  Block Solid = BlockNone;        // "ps"
  int64_t Rotation = 0;           // "pr", 0..3

  // Lock-delay and rotation bookkeeping; never on the wire.
  Mino original;                  // spawn orientation
  std::array<Point, 4> pivotsCW{};
  std::array<Point, 4> pivotsCCW{};
  int resets = 0;
  TimePoint lastReset{};
  bool landing = false;
  bool landed = false;

  // The cells after n quarter turns (0 = clockwise, 1 = counter-clockwise). Changes nothing.
  Mino Rotate(int n, int direction) const;
  void ApplyRotation(int n, int direction);
  // While landing and under 15 resets: count a lock-delay reset made at now.
  void ApplyReset(TimePoint now = std::chrono::steady_clock::now());
  void SetLocation(int64_t x, int64_t y);
  // One-line diagnostic text.
  std::string String() const;
};

// A piece of mino at position; colours and pivots come from the shape's canonical text.
std::shared_ptr<Piece> NewPiece(const Mino& mino, Point position);

}  // namespace brikal::mino
