// Block characters for text renderings.
#include "mino/block.h"

#include "base/utf8.h"

namespace brikal::mino {

// Picks a cell's character by range, so colour is lost: solid blocks and garbage look alike;
// BlockString encodes the result.
char32_t Rune(Block b) {
  if (b == BlockNone) return U' ';
  if (b == BlockGarbage || IsSolid(b)) return U'\u2588';
  if (IsGhost(b)) return U'\u2593';
  return U'?';
}

std::string BlockString(Block b) {
  std::string s;
  utf8::Append(s, Rune(b));
  return s;
}

}  // namespace brikal::mino
