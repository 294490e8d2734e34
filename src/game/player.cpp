// Players and nickname cleaning.
#include "game/player.h"

#include <string_view>

namespace brikal::game {
namespace {

// Builds players with a cleaned name and passes connection calls on to the player's connection, or
// drops them when there is none. Names are filtered character by character before the length limit
// applies.
constexpr std::size_t kMaxNickname = 10;

bool NicknameChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_-!@#$%^&*+=,./?").find(c) != std::string_view::npos;
}

}  // namespace

std::string Nickname(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so non-ASCII runes vanish whole.
    if (NicknameChar(c)) out.push_back(c);
  }
  if (out.empty()) return "Anonymous";
  // Cut after filtering, so dropped characters do not count: "Zoë the Conqueror" becomes
  // "ZotheConqueror", then "ZotheConqu".
  if (out.size() > kMaxNickname) out.resize(kMaxNickname);
  return out;
}

PlayerPtr NewPlayer(std::string_view name) {
  auto p = std::make_shared<Player>();
  p->Name = Nickname(name);
  return p;
}

}  // namespace brikal::game
