// The default bindings, matching and rebinding.
#include "client/keybinding.h"

#include <utility>

#include "base/utf8.h"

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

std::string KeysOf(const std::vector<Keybinding>& bindings, event::GameAction action, int cells) {
  std::vector<std::string> names;
  for (const Keybinding& b : bindings)
    if (b.a == action) names.push_back(KeyName(b.k, b.r, b.m));
  if (names.empty()) return "(none)";
  // The most names that fit with the count of the rest after them.
  for (std::size_t shown = names.size(); shown > 0; --shown) {
    std::string out;
    for (std::size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + names[i];
    if (shown < names.size()) out += ", +" + std::to_string(names.size() - shown);
    if (static_cast<int>(utf8::Count(out)) <= cells) return out;
  }
  return "+" + std::to_string(names.size());
}

const char* ActionLabel(event::GameAction action) {
  for (const BindableAction& a : kBindableActions)
    if (a.action == action) return a.label;
  return "";
}

std::string KeyName(uint16_t key, char32_t rune, uint16_t mods) {
  std::string out;
  if (mods & widgets::ModCtrl) out += "Ctrl+";
  if (mods & widgets::ModAlt) out += "Alt+";
  if (mods & widgets::ModShift) out += "Shift+";
  static const std::pair<int, const char*> kNames[] = {
      {widgets::KeyUp, "Up"},       {widgets::KeyDown, "Down"},     {widgets::KeyLeft, "Left"},
      {widgets::KeyRight, "Right"}, {widgets::KeyPgUp, "PgUp"},     {widgets::KeyPgDn, "PgDn"},
      {widgets::KeyHome, "Home"},   {widgets::KeyEnd, "End"},       {widgets::KeyInsert, "Insert"},
      {widgets::KeyDelete, "Delete"}, {widgets::KeyTab, "Tab"},     {widgets::KeyEnter, "Enter"},
      {widgets::KeyEscape, "Escape"}, {widgets::KeyBackspace2, "Backspace"}, {widgets::KeyBacktab, "Shift+Tab"},
  };
  for (const auto& [k, name] : kNames)
    if (k == key) return out + name;
  if (key >= widgets::KeyF1 && key <= widgets::KeyF12) return out + "F" + std::to_string(key - widgets::KeyF1 + 1);
  if (rune == U' ') return out + "Space";
  if (rune != 0 && !utf8::IsControl(rune)) {
    utf8::Append(out, rune);
    return out;
  }
  if (key > 0 && key < 32) return out + "Ctrl+" + static_cast<char>('A' + key - 1);
  return out.empty() ? "any key" : out + "any key";
}

}  // namespace brikal::client
