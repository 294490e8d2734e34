// The cell-level rules of a playfield, apart from its state: what a cell holds, whether a piece
// fits, where it spawns and where its ghost rests, placing and clearing rows, rising garbage and
// the combo's count. Each works on a Matrix whose lock the caller holds (names ending in L and
// lower-case ones), or takes the lock itself (the others).
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "base/result.h"
#include "mino/block.h"
#include "mino/matrix.h"
#include "mino/piece.h"
#include "mino/point.h"

namespace brikal::mino {

// Cell access. Outside the grid reads as BlockGarbage; SetBlock writes an empty cell only.
Block BlockAt(const Matrix& m, int64_t x, int64_t y) BRIKAL_REQUIRES(m.Capability());
bool SetBlock(Matrix& m, int64_t x, int64_t y, Block block) BRIKAL_REQUIRES(m.Capability());
bool Empty(const Matrix& m, Point p) BRIKAL_REQUIRES(m.Capability());

// Whether piece fits with its origin at position (never on a finished matrix).
bool CanAddAt(const Matrix& m, const Piece& piece, Point position) BRIKAL_REQUIRES(m.Capability());
// Writes piece's cells as block with its origin at position; fails on a cell taken or outside.
Status AddL(Matrix& m, const Piece& piece, Block block, Point position) BRIKAL_REQUIRES(m.Capability());
Status Add(Matrix& m, const Piece& piece, Block block, Point position) BRIKAL_EXCLUDES(m.Capability());
// Where the piece would come to rest dropped straight down from where it stands: its ghost.
Point GhostPosition(const Matrix& m, const Piece& piece) BRIKAL_REQUIRES(m.Capability());
// Where a new piece enters: the lowest free place in the buffer rows, or (-1, -1).
Point SpawnLocation(const Matrix& m, const Piece* piece) BRIKAL_REQUIRES(m.Capability());
// Empties every cell.
void Clear(Matrix& m) BRIKAL_EXCLUDES(m.Capability());

// Removes the filled rows (those above drop down); how many there were.
int64_t ClearFilledL(Matrix& m) BRIKAL_REQUIRES(m.Capability());
int64_t ClearFilled(Matrix& m) BRIKAL_EXCLUDES(m.Capability());
// Counts a clear of lines rows into the combo; the garbage it sends.
int64_t addToCombo(Matrix& m, int64_t lines) BRIKAL_REQUIRES(m.Capability());
// Pushes n garbage rows in from below (the piece moves up out of the way); false when the
// stack or the piece is pushed out.
bool addGarbage(Matrix& m, int64_t n) BRIKAL_REQUIRES(m.Capability());

// Moves with every change of what the JSON form shows, cell writes included however made:
// the key under which an encoder keeps a matrix's text.
inline uint64_t Revision(const Matrix& m) BRIKAL_REQUIRES(m.Capability()) { return m.Version + m.M.Writes(); }
// The matrix's fields as Replace takes them from a copy; valid while they are unchanged.
inline MatrixUpdate Update(const Matrix& m) BRIKAL_REQUIRES(m.Capability()) {
  return {{}, m.P.get(), m.PlayerName, m.GarbageSent, m.GarbageReceived, m.Speed, m.GameOver, &m.M, m.LinesCleared};
}

}  // namespace brikal::mino
