// Player settings (the name) and the keybinding editor. Both work on copies; only "Save"
// changes the client's state, and nothing outlives the run.
#include "client/gui.h"
#include "game/client_game.h"
#include "game/player.h"

namespace brikal::client {
namespace {

// The editor's rows: one per bindable action, then Cancel and Save.
constexpr int kActionRows = static_cast<int>(kBindableActions.size());
// Both rows follow from the number of actions: with five, rows 0 to 4 are actions, 5 is Cancel and
// 6 is Save.
constexpr int kCancelRow = kActionRows, kSaveRow = kActionRows + 1;

}  // namespace

// Rebuilds the form from the current name, so text left by a cancelled visit is gone.
void Gui::ResetPlayerSettingsForm() {
  settingsForm->Clear();
  const std::string name = shared.PlayerName();
  settingsForm->AddInputField("Name", name, 0, nullptr, [this](const std::string& text) { pendingName = text; });
  // Gives Save a value even when the field is never edited.
  pendingName = name;
  auto back = [this] {
    ui.menuState = MenuSettings;
    ui.selectedEntry = 0;
    ShowRoot(titleWrap);
    UpdateTitle();
  };
  settingsForm->AddButton("Cancel", back);
  // Holds its own copy of back, since the local is gone by the time the button runs. An empty
  // field changes nothing and just goes back. The cleaned name is compared, not the typed one, so
  // an entry that cleans to the current name posts no event.
  settingsForm->AddButton("Save", [this, back] {
    if (!pendingName.empty()) {
      const std::string cleaned = game::Nickname(pendingName);
      if (cleaned != shared.PlayerName()) {
        shared.SetPlayerName(cleaned);
        if (auto g = shared.CurrentGame()) PostToGame(*g, event::NewNicknameEvent(cleaned));
      }
    }
    back();
  });
}

void Gui::OpenPlayerSettings() {
  ResetPlayerSettingsForm();
  ui.menuState = MenuPlayerSettings;
  ui.selectedEntry = 0;
  ShowRoot(playerSettingsWrap);
  app->SetFocus(settingsForm);
}

void Gui::OpenGameSettings() {
  ui.menuState = MenuGameSettings;
  ui.selectedEntry = 0;
  selectedRow = 0;
  // Taken before any row can be edited, so Cancel can drop the copy with keybindings untouched.
  workingKeybindings = keybindings;
  ShowRoot(gameSettingsWrap);
  UpdateGameSettings();
}

// Moves the focus to the button selectedRow stands for; code that changes the row calls this next.
void Gui::UpdateGameSettings() {
  if (selectedRow >= 0 && selectedRow < kActionRows) {
    app->SetFocus(setButtons[static_cast<std::size_t>(selectedRow)]);
  } else {
    app->SetFocus(selectedRow == kCancelRow ? gameSettingsCancel : gameSettingsSave);
  }
}

std::optional<widgets::KeyEvent> Gui::GameSettingsKey(const widgets::KeyEvent& ev) {
  switch (ev.key) {
    case widgets::KeyTab:
      // Stops at Save instead of wrapping round, as Backtab stops at row 0.
      if (selectedRow < kSaveRow) ++selectedRow;
      UpdateGameSettings();
      return std::nullopt;
    case widgets::KeyBacktab:
      if (selectedRow > 0) --selectedRow;
      UpdateGameSettings();
      return std::nullopt;
    case widgets::KeyEnter:
      // On an action row Enter only starts a capture; CaptureKey ends it.
      if (selectedRow < kActionRows) {
        ShowNotice("Press desired key(s) to set keybinding or press Escape to cancel.");
        ui.capturing = true;
        return std::nullopt;
      }
      // Cancel takes the same way out without this copy. OpenGameSettings refills the cleared
      // working copy.
      if (selectedRow == kSaveRow) keybindings = workingKeybindings;
      workingKeybindings.clear();
      ui.menuState = MenuSettings;
      ui.selectedEntry = 0;
      ShowRoot(titleWrap);
      UpdateTitle();
      return std::nullopt;
    default: return ev;
  }
}

void Gui::CaptureKey(const widgets::KeyEvent& ev) {
  ui.capturing = false;
  // Escape keeps the old binding, so it cannot be bound here itself. The range check guards the
  // index below.
  if (ev.key != widgets::KeyEscape && selectedRow >= 0 && selectedRow < kActionRows) {
    Rebind(workingKeybindings, static_cast<uint16_t>(ev.key), ev.rune, static_cast<uint16_t>(ev.mods),
           kBindableActions[static_cast<std::size_t>(selectedRow)].action);
  }
  ShowRoot(gameSettingsWrap);
  UpdateGameSettings();
}

}  // namespace brikal::client
