// Keybinding: one key bound to a game action. The client keeps an ordered list; the first
// binding that matches a key event wins.
#pragma once

#include <cstdint>
#include <vector>

#include "event/event.h"
#include "widgets/screen.h"

namespace brikal::client {

struct Keybinding {
  uint16_t k = 0;  // key code (widgets::Key); 0 matches any
  char32_t r = 0;  // character; 0 matches any
  uint16_t m = 0;  // modifier mask; 0 matches any
  event::GameAction a = event::ActionNone;

  bool Matches(uint16_t key, char32_t rune, uint16_t mod) const {
    return (k == 0 || k == key) && (r == 0 || r == rune) && (m == 0 || m == mod);
  }
  friend bool operator==(const Keybinding&, const Keybinding&) = default;
};

// The 16 bindings every run starts with.
std::vector<Keybinding> DefaultKeybindings();

// Index of the first binding matching the key, or -1.
int FindBinding(const std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod);

// Rebinding: removes the first binding the key matches (if any) and appends the key, as it
// was pressed, bound to action.
void Rebind(std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod, event::GameAction action);

}  // namespace brikal::client
