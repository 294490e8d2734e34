// The default keybinding table, matching and rebinding.
#include "client/keybinding.h"

namespace brikal::client {

// Character bindings leave the key code at 0 and so match on the character alone, which is why
// upper and lower case need separate entries.
std::vector<Keybinding> DefaultKeybindings() {
  using namespace event;
  return {
      {0, U'z', 0, RotateCCW},  {0, U'Z', 0, RotateCCW}, {0, U'x', 0, RotateCW},  {0, U'X', 0, RotateCW},
      {widgets::KeyLeft, 0, 0, MoveLeft}, {0, U'h', 0, MoveLeft},  {0, U'H', 0, MoveLeft},
      {widgets::KeyDown, 0, 0, SoftDrop}, {0, U'j', 0, SoftDrop},  {0, U'J', 0, SoftDrop},
      {widgets::KeyUp, 0, 0, HardDrop},   {0, U'k', 0, HardDrop},  {0, U'K', 0, HardDrop},
      {widgets::KeyRight, 0, 0, MoveRight}, {0, U'l', 0, MoveRight}, {0, U'L', 0, MoveRight},
  };
}

int FindBinding(const std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod) {
  for (std::size_t i = 0; i < bindings.size(); ++i)
    if (bindings[i].Matches(key, rune, mod)) return static_cast<int>(i);
  return -1;
}

// The lookup honours wildcards, so pressing z with a modifier also removes the default z binding.
// That entry goes from the front and the new one joins the end, leaving 16.
void Rebind(std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod, event::GameAction action) {
  const int i = FindBinding(bindings, key, rune, mod);
  if (i >= 0) bindings.erase(bindings.begin() + i);
  bindings.push_back({key, rune, mod, action});
}

}  // namespace brikal::client
