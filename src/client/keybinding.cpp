// The default bindings, matching and rebinding.
#include "client/keybinding.h"

namespace brikal::client {

std::vector<Keybinding> DefaultKeybindings() {
  std::vector<Keybinding> out;
  for (const BindableAction& a : kBindableActions)
    for (const DefaultKey& k : a.keys)
      if (k.key != 0 || k.rune != 0) out.push_back({k.key, k.rune, 0, a.action});
  return out;
}

int FindBinding(const std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod) {
  for (std::size_t i = 0; i < bindings.size(); ++i)
    if (bindings[i].Matches(key, rune, mod)) return static_cast<int>(i);
  return -1;
}

void Rebind(std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod, event::GameAction action) {
  const int i = FindBinding(bindings, key, rune, mod);
  if (i >= 0) bindings.erase(bindings.begin() + i);
  bindings.push_back({key, rune, mod, action});
}

}  // namespace brikal::client
