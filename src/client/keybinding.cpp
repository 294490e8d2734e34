// The default bindings, matching and rebinding.
#include "client/keybinding.h"

#include <utility>

#include "base/utf8.h"

namespace brikal::client {

// Flattens the action table, skipping the {0, 0} fillers of rows with fewer than three keys. The
// modifier is 0, so a default key works with whatever modifiers are held.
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

// The search uses the wildcards of Matches: rebinding Left pressed with Shift removes the default
// Left binding, whose modifier is 0.
void Rebind(std::vector<Keybinding>& bindings, uint16_t key, char32_t rune, uint16_t mod, event::GameAction action) {
  const int i = FindBinding(bindings, key, rune, mod);
  // The new binding goes to the end, where an earlier match left in place would win over it.
  if (i >= 0) bindings.erase(bindings.begin() + i);
  bindings.push_back({key, rune, mod, action});
}

// Tries the full list first, then drops names from the end. With "Left, h, H" and 9 cells, the
// full text needs 10 and "Left, h, +1" needs 11, so the result is "Left, +2".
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
  // Not even one name fits, so only the count is given, whatever its width.
  return "+" + std::to_string(names.size());
}

const char* ActionLabel(event::GameAction action) {
  for (const BindableAction& a : kBindableActions)
    if (a.action == action) return a.label;
  return "";
}

namespace {

// The named keys, as KeyName writes them (modifiers apart).
constexpr std::pair<int, const char*> kKeyNames[] = {
    {widgets::KeyUp, "Up"},       {widgets::KeyDown, "Down"},     {widgets::KeyLeft, "Left"},
    {widgets::KeyRight, "Right"}, {widgets::KeyPgUp, "PgUp"},     {widgets::KeyPgDn, "PgDn"},
    {widgets::KeyHome, "Home"},   {widgets::KeyEnd, "End"},       {widgets::KeyInsert, "Insert"},
    {widgets::KeyDelete, "Delete"}, {widgets::KeyTab, "Tab"},     {widgets::KeyEnter, "Enter"},
    {widgets::KeyEscape, "Escape"}, {widgets::KeyBackspace2, "Backspace"}, {widgets::KeyBacktab, "Shift+Tab"},
};

}  // namespace

// The order of the tests matters: a key with a name of its own gets it before its character or
// control code is looked at. ParseKeyName reads these texts back, so the two must change together.
std::string KeyName(uint16_t key, char32_t rune, uint16_t mods) {
  std::string out;
  if (mods & widgets::ModCtrl) out += "Ctrl+";
  if (mods & widgets::ModAlt) out += "Alt+";
  if (mods & widgets::ModShift) out += "Shift+";
  for (const auto& [k, name] : kKeyNames)
    if (k == key) return out + name;
  // Relies on the function key codes being consecutive: KeyF1 + 2 gives "F3".
  if (key >= widgets::KeyF1 && key <= widgets::KeyF12) return out + "F" + std::to_string(key - widgets::KeyF1 + 1);
  if (rune == U' ') return out + "Space";
  if (rune != 0 && !utf8::IsControl(rune)) {
    utf8::Append(out, rune);
    return out;
  }
  // Code 1 gives "Ctrl+A" and code 26 "Ctrl+Z".
  if (key > 0 && key < 32) return out + "Ctrl+" + static_cast<char>('A' + key - 1);
  return out.empty() ? "any key" : out + "any key";
}

// Each pass tries the whole remaining text as a key, and only then strips one modifier. So
// "Shift+Tab" is found as a named key of its own, while "Alt+x" fails at first and then matches as
// "x" with ModAlt.
std::optional<Keybinding> ParseKeyName(std::string_view name) {
  auto named = [](int key, uint16_t mods) {
    const widgets::KeyEvent ev = widgets::NamedKey(key);
    return Keybinding{static_cast<uint16_t>(ev.key), ev.rune, mods, event::ActionNone};
  };
  uint16_t mods = 0;
  for (;;) {
    for (const auto& [k, text] : kKeyNames)
      if (name == text) return named(k, mods);
    // At most two digits reach std::stoi. "F13" passes here but fails the range test and ends as
    // no key.
    if (name.size() >= 2 && name[0] == 'F' && name.find_first_not_of("0123456789", 1) == std::string_view::npos &&
        name.size() <= 3) {
      const int n = std::stoi(std::string(name.substr(1)));
      if (n >= 1 && n <= 12) return named(widgets::KeyF1 + n - 1, mods);
    }
    if (name == "Space") return Keybinding{0, U' ', mods, event::ActionNone};
    // A control key: "Ctrl+" and a capital letter, as KeyName writes key codes 1-26.
    if (name.size() == 6 && name.starts_with("Ctrl+") && name[5] >= 'A' && name[5] <= 'Z')
      return named(name[5] - 'A' + 1, mods);
    std::size_t i = 0;
    const char32_t rune = utf8::Next(name, i);
    // The character must use up the whole text. A bare space is refused because its name is
    // "Space".
    if (!name.empty() && i == name.size() && rune != utf8::kReplacement && !utf8::IsControl(rune) && rune != U' ')
      return Keybinding{0, rune, mods, event::ActionNone};
    // Modifiers come first, each once.
    static constexpr std::pair<uint16_t, std::string_view> kMods[] = {
        {widgets::ModCtrl, "Ctrl+"}, {widgets::ModAlt, "Alt+"}, {widgets::ModShift, "Shift+"}};
    bool stripped = false;
    for (const auto& [bit, prefix] : kMods) {
      // Something must remain after the prefix: "Alt++" becomes "+" with Alt, while "Ctrl+" alone
      // is no key. A modifier already taken is not stripped again, which also bounds the loop.
      if (!(mods & bit) && name.size() > prefix.size() && name.starts_with(prefix)) {
        mods |= bit;
        name.remove_prefix(prefix.size());
        stripped = true;
        break;
      }
    }
    if (!stripped) return std::nullopt;
  }
}

}  // namespace brikal::client
