// Keybinding: one key bound to a game action. The client keeps an ordered list; the first
// binding that matches a key event wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The actions a player binds keys to, in the keybinding editor's order: each with its label
// there and the keys every run starts with ({0, 0} ends a shorter list). A new action is one
// row here and its handling in the game.
struct DefaultKey {
  uint16_t key = 0;  // widgets::Key; 0 for a character key
  char32_t rune = 0;
};
struct BindableAction {
  event::GameAction action;
  const char* label;
  std::array<DefaultKey, 3> keys;
};
inline constexpr std::array<BindableAction, 6> kBindableActions = {{
    {event::RotateCCW, "Rotate CCW", {{{0, U'z'}, {0, U'Z'}}}},
    {event::RotateCW, "Rotate CW", {{{0, U'x'}, {0, U'X'}}}},
    {event::MoveLeft, "Move Left", {{{widgets::KeyLeft, 0}, {0, U'h'}, {0, U'H'}}}},
    {event::MoveRight, "Move Right", {{{widgets::KeyRight, 0}, {0, U'l'}, {0, U'L'}}}},
    {event::SoftDrop, "Soft Drop", {{{widgets::KeyDown, 0}, {0, U'j'}, {0, U'J'}}}},
    {event::HardDrop, "Hard Drop", {{{widgets::KeyUp, 0}, {0, U'k'}, {0, U'K'}}}},
}};

// The bindings every run starts with: the default keys of the table above, in its order.
std::vector<Keybinding> DefaultKeybindings();

// A key as a player reads it: "Left", "PgUp", "F1", "z", "Space", "Alt+x"; "any key" for a
// binding that matches everything.
std::string KeyName(uint16_t key, char32_t rune, uint16_t mods);

// The key a name from KeyName stands for, as a binding without an action: a named key as
// the terminal reports it, a character on whatever key gives it; none for a name KeyName
// never gives ("any key" included: a file cannot bind every key at once).
std::optional<Keybinding> ParseKeyName(std::string_view name);

// The keys bound to an action, in the list's order, joined with ", " ("Left, h, H"): as many
// as fit in cells, then how many more ("Left, h, +2"); "(none)" when no key is bound.
std::string KeysOf(const std::vector<Keybinding>& bindings, event::GameAction action, int cells = 1 << 20);

// The label of a bindable action ("Move Left"), or "" for another action.
const char* ActionLabel(event::GameAction action);

// Index of the first binding matching the key, or -1.
int FindBinding(const std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod);

// Rebinding: removes the first binding the key matches (if any) and appends the key, as it
// was pressed, bound to action.
void Rebind(std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod, event::GameAction action);

}  // namespace brikal::client
