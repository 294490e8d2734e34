// Player settings (the name) and the keybinding editor.
#include "client/settings_screen.h"

#include "client/game_screen.h"
#include "game/client_game.h"
#include "game/player.h"

namespace brikal::client {
namespace {

// The editor's rows: one per bindable action, then Cancel and Save.
constexpr int kActionRows = static_cast<int>(kBindableActions.size());
constexpr int kCancelRow = kActionRows, kSaveRow = kActionRows + 1;

}  // namespace

SettingsScreen::SettingsScreen(Shared& shared, widgets::Application& app, ScreenHost& host, MenuFrame& frame,
                               std::vector<Keybinding>& keybindings)
    : shared_(shared), app_(app), host_(host), keybindings_(keybindings) {
  BuildPlayer(frame);
  BuildEditor(frame);
  prompt_ = Notice("Press desired key(s) to set keybinding or press Escape to cancel.");
}

void SettingsScreen::BuildPlayer(MenuFrame& frame) {
  using widgets::TextView;
  form_ = std::make_shared<widgets::Form>();
  form_->SetButtonsAlign(widgets::Align::Center);
  GridPtr grid = frame.InnerGrid({5, 2, -1, 1}, 4, {{1, 0}});
  grid->AddItem(MakeView(TextView::HeadingKind(), "Player Settings"), 1, 1, 1, 1, true);
  grid->AddItem(form_, 2, 1, 1, 1, true);
  grid->AddItem(MakeView(TextView::HeadingKind(), "Previous: Shift+Tab - Next: Tab"), 3, 1, 1, 1, true);
  playerWrap_ = frame.Wrap(grid, true);
}

void SettingsScreen::BuildEditor(MenuFrame& frame) {
  using widgets::TextView;
  // A heading, a row and a gap for each action, the buttons and the hint.
  std::vector<int> rows = {5, 2};
  for (std::size_t i = 0; i < 2 * kBindableActions.size() + 1; ++i) rows.push_back(1);
  rows.push_back(-1);
  GridPtr grid = frame.InnerGrid(rows, static_cast<int>(rows.size()), {{1, 0}});
  grid->AddItem(MakeView(TextView::HeadingKind(), "Game Settings"), 1, 1);
  int row = 2;
  for (std::size_t i = 0; i < kBindableActions.size(); ++i, row += 2) {
    setButtons_[i] = std::make_shared<widgets::Button>("Set");
    grid->AddItem(LabelledRow(kBindableActions[i].label, setButtons_[i]), row, 1);
    grid->AddItem(frame.Spacer(), row + 1, 1);
  }
  cancel_ = std::make_shared<widgets::Button>("Cancel");
  save_ = std::make_shared<widgets::Button>("Save");
  grid->AddItem(ButtonRow(frame.Spacer(), cancel_, save_), row, 1);
  grid->AddItem(MakeView(TextView::HeadingKind(), "\nPrevious: Shift+Tab - Next: Tab"), row + 1, 1);
  editorWrap_ = frame.Wrap(grid, false);
}

void SettingsScreen::ResetForm() {
  form_->Clear();
  const std::string name = shared_.PlayerName();
  form_->AddInputField("Name", name, 0, nullptr, [this](const std::string& text) { pendingName_ = text; });
  pendingName_ = name;
  auto back = [this] { host_.ShowTitleMenu(MenuSettings); };
  form_->AddButton("Cancel", back);
  form_->AddButton("Save", [this, back] {
    if (!pendingName_.empty()) {
      const std::string cleaned = game::Nickname(pendingName_);
      if (cleaned != shared_.PlayerName()) {
        shared_.SetPlayerName(cleaned);
        if (auto g = shared_.CurrentGame()) PostToGame(*g, event::NewNicknameEvent(cleaned), host_);
      }
    }
    back();
  });
}

void SettingsScreen::Open(MenuState page) {
  capturing_ = false;
  if (page == MenuGameSettings) {
    page_ = MenuGameSettings;
    row_ = 0;
    working_ = keybindings_;
  } else {
    page_ = MenuPlayerSettings;
    ResetForm();
  }
}

widgets::WidgetPtr SettingsScreen::Root() const {
  if (capturing_) return prompt_;
  return page_ == MenuGameSettings ? editorWrap_ : playerWrap_;
}

void SettingsScreen::Focus() {
  if (capturing_) return;
  if (page_ == MenuPlayerSettings) {
    app_.SetFocus(form_);
  } else if (row_ >= 0 && row_ < kActionRows) {
    app_.SetFocus(setButtons_[static_cast<std::size_t>(row_)]);
  } else {
    app_.SetFocus(row_ == kCancelRow ? cancel_ : save_);
  }
}

Passed SettingsScreen::Key(const widgets::KeyEvent& ev) {
  if (capturing_) {
    Capture(ev);
    return std::nullopt;
  }
  if (ev.key == widgets::KeyEscape) {
    host_.ShowTitleMenu(MenuSettings);
    return std::nullopt;
  }
  if (page_ == MenuPlayerSettings) return ev;  // the form handles its own keys
  return EditorKey(ev);
}

Passed SettingsScreen::EditorKey(const widgets::KeyEvent& ev) {
  switch (ev.key) {
    case widgets::KeyTab:
      if (row_ < kSaveRow) ++row_;
      Focus();
      return std::nullopt;
    case widgets::KeyBacktab:
      if (row_ > 0) --row_;
      Focus();
      return std::nullopt;
    case widgets::KeyEnter:
      if (row_ < kActionRows) {
        capturing_ = true;
        app_.SetRoot(Root());
        return std::nullopt;
      }
      if (row_ == kSaveRow) keybindings_ = working_;
      working_.clear();
      host_.ShowTitleMenu(MenuSettings);
      return std::nullopt;
    default: return ev;
  }
}

void SettingsScreen::Capture(const widgets::KeyEvent& ev) {
  capturing_ = false;
  if (ev.key != widgets::KeyEscape && row_ >= 0 && row_ < kActionRows) {
    Rebind(working_, static_cast<uint16_t>(ev.key), ev.rune, static_cast<uint16_t>(ev.mods),
           kBindableActions[static_cast<std::size_t>(row_)].action);
  }
  app_.SetRoot(Root());
  Focus();
}

}  // namespace brikal::client
