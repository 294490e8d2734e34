// handleKeypress: every key the terminal reports, dispatched by mode in a fixed order:
// key capture, the title menus, the other menu screens, the chat, and play.
#include "client/gui.h"
#include "game/client_game.h"

namespace brikal::client {
namespace {

using widgets::KeyEvent;
using Passed = std::optional<KeyEvent>;
// An empty result means the key was used up here; returning the event passes it on. MenuKey gives
// kConsumed for Down and hands 'q' back.
constexpr std::nullopt_t kConsumed = std::nullopt;

// The second argument must be a lower-case ASCII letter: its capital lies 32 below, so U'j' (106)
// also accepts 'J' (74). Modifiers are not looked at.
bool IsRune(const KeyEvent& ev, char32_t lower) {
  return ev.key == widgets::KeyRune && (ev.rune == lower || ev.rune == lower - 32);
}

}  // namespace

Passed Gui::HandleKeypress(const KeyEvent& ev) {
  // Capture is tested before everything else, so that Escape, Tab and Ctrl+C reach the prompt
  // instead of moving a menu.
  if (ui.capturing) {
    CaptureKey(ev);
    return kConsumed;
  }
  if (ui.menuVisible) {
    // These two menus must leave before the Escape test below: EscapeFromMenu would send the main
    // menu into its last branch, which opens the settings.
    if (ui.menuState == MenuMain || ui.menuState == MenuSettings) return MenuKey(ev);
    if (ev.key == widgets::KeyEscape) {
      EscapeFromMenu();
      return kConsumed;
    }
    switch (ui.menuState) {
      case MenuGameSettings: return GameSettingsKey(ev);
      case MenuBrowser: return BrowserKey(ev);
      case MenuNewGame: return NewGameKey(ev);
      default: return ev;  // player settings: the form handles its own keys
    }
  }
  if (ui.chatOpen) return ChatKey(ev);
  return PlayKey(ev);
}

Passed Gui::MenuKey(const KeyEvent& ev) {
  if (ev.key == widgets::KeyTab || ev.key == widgets::KeyDown || IsRune(ev, U'j')) {
    if (ui.selectedEntry < MenuEntries() - 1) ++ui.selectedEntry;
    UpdateTitle();
    return kConsumed;
  }
  if (ev.key == widgets::KeyUp || ev.key == widgets::KeyBacktab || IsRune(ev, U'k')) {
    if (ui.selectedEntry > 0) --ui.selectedEntry;
    UpdateTitle();
    return kConsumed;
  }
  if (ev.key == widgets::KeyEnter) {
    ChooseMenuEntry();
    return kConsumed;
  }
  if (ev.key == widgets::KeyEscape) {
    // Escape goes up one level at a time: settings to main menu, main menu to a running game, and
    // without a game to a shutdown request.
    if (ui.menuState == MenuSettings) {
      ui.menuState = MenuMain;
      ui.selectedEntry = 0;
      UpdateTitle();
    } else if (InGame()) {
      SetTitleVisible(false);
    } else {
      shared.RequestDone();
    }
    return kConsumed;
  }
  return ev;
}

void Gui::EscapeFromMenu() {
  if (ui.menuState == MenuNewGame) {
    ShowBrowser();
  } else if (ui.menuState == MenuBrowser) {
    ui.menuState = MenuMain;
    ui.selectedEntry = 0;
    ShowRoot(titleWrap);
  } else {  // player or game settings
    ui.menuState = MenuSettings;
    ui.selectedEntry = 0;
    ShowRoot(titleWrap);
  }
  // Runs after every branch, once the state, the selected entry and the root are those of the
  // screen now shown.
  UpdateTitle();
}

Passed Gui::BrowserKey(const KeyEvent& ev) {
  switch (ev.key) {
    case widgets::KeyTab:
      // Entry 0 is the game list and Tab stops at 3. The list is rendered again on each move
      // because its highlight depends on whether entry 0 is selected.
      if (ui.selectedEntry < 3) ++ui.selectedEntry;
      UpdateTitle();
      RenderGameList();
      return kConsumed;
    case widgets::KeyBacktab:
      if (ui.selectedEntry > 0) --ui.selectedEntry;
      UpdateTitle();
      RenderGameList();
      return kConsumed;
    case widgets::KeyEnter: ChooseBrowserEntry(); return kConsumed;
    default: break;
  }
  const bool onList = ui.selectedEntry == 0;
  // The arrows are consumed even when a button is selected, though the list then stays put; k, j
  // and r are passed on in that case.
  if (ev.key == widgets::KeyUp || (onList && IsRune(ev, U'k'))) {
    if (onList && selectedGame > 0) --selectedGame;
    if (onList) RenderGameList();
    return kConsumed;
  }
  if (ev.key == widgets::KeyDown || (onList && IsRune(ev, U'j'))) {
    // The size is made an int before the subtraction: for an empty list the limit is -1 and
    // nothing moves, where an unsigned 0 - 1 would wrap to a huge limit.
    if (onList && selectedGame < static_cast<int>(listedGames.size()) - 1) ++selectedGame;
    if (onList) RenderGameList();
    return kConsumed;
  }
  if (onList && IsRune(ev, U'r')) {
    RefreshGameList();
    return kConsumed;
  }
  return ev;
}

Passed Gui::NewGameKey(const KeyEvent& ev) {
  switch (ev.key) {
    case widgets::KeyTab:
      if (ui.selectedEntry < 4) ++ui.selectedEntry;
      UpdateTitle();
      return kConsumed;
    case widgets::KeyBacktab:
      if (ui.selectedEntry > 0) --ui.selectedEntry;
      UpdateTitle();
      return kConsumed;
    case widgets::KeyEnter: ChooseNewGameEntry(); return kConsumed;
    default: return ev;
  }
}

Passed Gui::ChatKey(const KeyEvent& ev) {
  switch (ev.key) {
    case widgets::KeyEnter: {
      const std::string text = chatInput->GetText();
      // An empty line just closes the input.
      if (!text.empty()) SubmitChat(text);
      SetInputStatus(false);
      return kConsumed;
    }
    case widgets::KeyEscape: SetInputStatus(false); return kConsumed;
    case widgets::KeyPgUp: ScrollMessages(true); return kConsumed;
    case widgets::KeyPgDn: ScrollMessages(false); return kConsumed;
    default: return ev;
  }
}

Passed Gui::PlayKey(const KeyEvent& ev) {
  switch (ev.key) {
    case widgets::KeyTab:
      ui.detailsShown = !ui.detailsShown;
      PostDraw(Redraw::All);
      return kConsumed;
    case widgets::KeyEnter: SetInputStatus(true); return kConsumed;
    case widgets::KeyEscape: SetTitleVisible(true); return kConsumed;
    case widgets::KeyPgUp: ScrollMessages(true); return kConsumed;
    case widgets::KeyPgDn: ScrollMessages(false); return kConsumed;
    default: break;
  }
  // The keys in the switch above win over bindings: an action bound to Tab or Enter is not reached
  // here.
  const int i = FindBinding(keybindings, static_cast<uint16_t>(ev.key), ev.rune, static_cast<uint16_t>(ev.mods));
  if (i < 0) return ev;
  // Read once, so the check and the call use the same game. Without one, a bound key is passed on
  // like an unbound one.
  const game::ClientGamePtr g = shared.CurrentGame();
  if (!g) return ev;
  g->ProcessAction(keybindings[static_cast<std::size_t>(i)].a);
  // A move changes the playfield alone: the frame redraws just the views it asks for.
  app->KeyChangedOnlyInvalidated();
  return kConsumed;
}

}  // namespace brikal::client
