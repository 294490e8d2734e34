// Block: the content of one cell. For every colour, ghost = solid - 7.
#pragma once

#include <cstdint>
#include <string>

namespace brikal::mino {

enum Block : int64_t {
  BlockNone = 0,
  BlockGarbage = 1,
  BlockGhostBlue = 2,
  BlockGhostCyan = 3,
  BlockGhostRed = 4,
  BlockGhostYellow = 5,
  BlockGhostMagenta = 6,
  BlockGhostGreen = 7,
  BlockGhostOrange = 8,
  BlockSolidBlue = 9,
  BlockSolidCyan = 10,
  BlockSolidRed = 11,
  BlockSolidYellow = 12,
  BlockSolidMagenta = 13,
  BlockSolidGreen = 14,
  BlockSolidOrange = 15,
};

// The character drawn for the block in text renderings: space, full block, dark shade for
// ghosts, full block for solids, '?' for anything else.
char32_t Rune(Block b);
// Rune as UTF-8 text.
std::string BlockString(Block b);

inline bool IsSolid(Block b) { return b >= BlockSolidBlue && b <= BlockSolidOrange; }
inline bool IsGhost(Block b) { return b >= BlockGhostBlue && b <= BlockGhostOrange; }

}  // namespace brikal::mino
