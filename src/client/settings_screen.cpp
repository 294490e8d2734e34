// Player settings (the name) and the keybinding editor; Save in either also writes the
// settings file.
#include "client/settings_screen.h"

#include "client/game_screen.h"
#include "game/client_game.h"
#include "game/player.h"

namespace brikal::client {
namespace {

// The editor's rows: one per bindable action, then Cancel and Save.
constexpr int kActionRows = static_cast<int>(kBindableActions.size());
// With six actions the rows are 0 to 5, Cancel is 6 and Save is 7.
constexpr int kCancelRow = kActionRows, kSaveRow = kActionRows + 1;
// An action's row: its label, its keys, its Set button; the keys get what the others leave.
constexpr int kLabelCells = 11, kSetCells = 5, kKeysCells = 34 - kLabelCells - kSetCells;
constexpr const char* kEditorHint = "Previous: Shift+Tab - Next: Tab";

GridPtr BindingRow(const char* label, const TextViewPtr& keys, const ButtonPtr& set) {
  auto g = std::make_shared<widgets::Grid>();
  g->SetRows({1});
  g->SetColumns({kLabelCells, -1, kSetCells});
  g->AddItem(MakeView(widgets::TextView::RowLabelKind(), label), 0, 0);
  g->AddItem(keys, 0, 1);
  g->AddItem(set, 0, 2);
  return g;
}

}  // namespace

// The widgets are built once and hold no values until Open fills them. The frame is used only
// during construction, but keybindings is kept by reference and must outlive the screen.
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
  // A heading, a row and a gap for each action, the buttons and the hint. On a short
  // terminal the gaps go first, then the heading: the rows and both buttons stay.
  std::vector<int> rows = {5, 2};
  std::vector<RowCut> cuts;
  for (std::size_t i = 0; i < kBindableActions.size(); ++i) {
    rows.insert(rows.end(), {1, 1});
    // The gap is the row added last: after the first action rows is {5, 2, 1, 1}, so row 3 may
    // shrink to 0.
    cuts.push_back({rows.size() - 1, 0});
  }
  rows.insert(rows.end(), {1, -1});
  cuts.push_back({1, 0});
  GridPtr grid = frame.InnerGrid(rows, static_cast<int>(rows.size()), cuts);
  grid->AddItem(MakeView(TextView::HeadingKind(), "Game Settings"), 1, 1);
  int row = 2;
  // Follows the layout of rows above: action i sits at row 2 + 2i with its gap below. Six actions
  // leave row at 14 for the buttons, and the status takes 15, the stretching last row. A change to
  // one loop needs the same change in the other.
  for (std::size_t i = 0; i < kBindableActions.size(); ++i, row += 2) {
    setButtons_[i] = std::make_shared<widgets::Button>("Set");
    TextView::Options keys = TextView::HeadingKind();  // one row, cut where it ends
    keys.align = widgets::Align::Left;
    keys_[i] = MakeView(keys);
    grid->AddItem(BindingRow(kBindableActions[i].label, keys_[i], setButtons_[i]), row, 1);
    grid->AddItem(frame.Spacer(), row + 1, 1);
  }
  cancel_ = std::make_shared<widgets::Button>("Cancel");
  save_ = std::make_shared<widgets::Button>("Save");
  grid->AddItem(ButtonRow(frame.Spacer(), cancel_, save_), row, 1);
  status_ = MakeView(TextView::CentredNoteKind());
  grid->AddItem(status_, row + 1, 1);
  editorWrap_ = frame.Wrap(grid, false);
}

void SettingsScreen::Kept(const Status& saved) {
  // The values hold for this run either way; the file is for the next.
  if (!saved.ok()) host_.LogMessage("* Settings kept for this run only: " + saved.error().message);
}

// To be called after any change to working_ or confirm_, as the widgets hold only text. KeysOf
// gets 17 of the 18 cells, which keeps a blank before the Set button.
void SettingsScreen::ShowKeys() {
  for (std::size_t i = 0; i < kBindableActions.size(); ++i)
    keys_[i]->SetText(KeysOf(working_, kBindableActions[i].action, kKeysCells - 1));
  // The line break stays even when there is no confirmation, so the hint does not move when one
  // appears.
  status_->SetText(confirm_ + "\n" + kEditorHint);
}

// Builds the form anew on each opening, so text typed and then cancelled does not come back.
void SettingsScreen::ResetForm() {
  form_->Clear();
  const std::string name = shared_.PlayerName();
  form_->AddInputField("Name", name, 0, nullptr, [this](const std::string& text) { pendingName_ = text; });
  // Save reads pendingName_ and not the field. Without this, Save with nothing typed would use
  // text left from an earlier opening.
  pendingName_ = name;
  auto back = [this] { host_.ShowTitleMenu(MenuSettings); };
  form_->AddButton("Cancel", back);
  // back is copied into the callback, since the local one is gone when the button is pressed. An
  // empty field leaves the name alone; other text is cleaned first, so "Zoë Q" becomes "ZoQ".
  form_->AddButton("Save", [this, back] {
    if (!pendingName_.empty()) {
      const std::string cleaned = game::Nickname(pendingName_);
      if (cleaned != shared_.PlayerName()) {
        shared_.SetPlayerName(cleaned);
        // There may be no game. When there is one it has to be told, and g keeps it alive during
        // the call.
        if (auto g = shared_.CurrentGame()) PostToGame(*g, event::NewNicknameEvent(cleaned), host_);
      }
    }
    // Writes the name now in force, not the typed text, and does so even when it did not change.
    Kept(shared_.settings.SaveName(shared_.PlayerName()));
    back();
  });
}

// Only sets up the state and the widgets' contents; the application's root and focus are left to
// Root and Focus. Any page other than MenuGameSettings opens the player settings.
void SettingsScreen::Open(MenuState page) {
  capturing_ = false;
  if (page == MenuGameSettings) {
    page_ = MenuGameSettings;
    row_ = 0;
    working_ = keybindings_;
    confirm_.clear();
    ShowKeys();
  } else {
    page_ = MenuPlayerSettings;
    ResetForm();
  }
}

// The prompt hides either page, so a change of capturing_ shows only after SetRoot(Root()) is
// called again.
widgets::WidgetPtr SettingsScreen::Root() const {
  if (capturing_) return prompt_;
  return page_ == MenuGameSettings ? editorWrap_ : playerWrap_;
}

void SettingsScreen::Focus() {
  // The prompt has nothing to focus: its key arrives through Key.
  if (capturing_) return;
  if (page_ == MenuPlayerSettings) {
    app_.SetFocus(form_);
  } else if (row_ >= 0 && row_ < kActionRows) {
    app_.SetFocus(setButtons_[static_cast<std::size_t>(row_)]);
  } else {
    app_.SetFocus(row_ == kCancelRow ? cancel_ : save_);
  }
}

// Returns nullopt for a key that was used and the event itself for one to pass on. Capture comes
// first, so that Escape at the prompt ends only the prompt and not the whole screen.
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
      // Stops at Save instead of wrapping round, as Shift+Tab stops at the first row.
      if (row_ < kSaveRow) ++row_;
      Focus();
      return std::nullopt;
    case widgets::KeyBacktab:
      if (row_ > 0) --row_;
      Focus();
      return std::nullopt;
    case widgets::KeyEnter:
      if (row_ < kActionRows) {
        // Set before Root() is called, which picks the prompt by it.
        capturing_ = true;
        app_.SetRoot(Root());
        return std::nullopt;
      }
      if (row_ == kSaveRow) {
        // Writes through the reference into the client's own list. Cancel skips this and shares
        // the way out below.
        keybindings_ = working_;
        Kept(shared_.settings.SaveKeybindings(keybindings_));
      }
      working_.clear();
      host_.ShowTitleMenu(MenuSettings);
      return std::nullopt;
    default: return ev;
  }
}

// Takes exactly one key. Any but Escape becomes a binding, including Tab, Enter and Ctrl+C, which
// otherwise have a meaning of their own.
void SettingsScreen::Capture(const widgets::KeyEvent& ev) {
  // Cleared first, or Root() below would return the prompt again and Focus() would do nothing.
  capturing_ = false;
  if (row_ >= 0 && row_ < kActionRows) {
    const BindableAction& a = kBindableActions[static_cast<std::size_t>(row_)];
    const auto key = static_cast<uint16_t>(ev.key);
    const auto mods = static_cast<uint16_t>(ev.mods);
    if (ev.key == widgets::KeyEscape) {
      confirm_ = std::string(a.label) + ": unchanged";
    } else {
      // The key's first match loses it: name that action when it is another one.
      const int taken = FindBinding(working_, key, ev.rune, mods);
      // Read before Rebind, which takes the key from its old action and so changes the list that
      // taken indexes. Moving z from Rotate CCW to Hard Drop gives "Hard Drop: z added (was Rotate
      // CCW)"; a key the action already had gets no "was".
      const std::string from = taken >= 0 && working_[static_cast<std::size_t>(taken)].a != a.action
                                   ? ActionLabel(working_[static_cast<std::size_t>(taken)].a)
                                   : "";
      Rebind(working_, key, ev.rune, mods, a.action);
      confirm_ = std::string(a.label) + ": " + KeyName(key, ev.rune, mods) + " added" +
                 (from.empty() ? "" : " (was " + from + ")");
    }
    ShowKeys();
  }
  // Puts the editor back in place of the prompt, then the focus back on the Set button the capture
  // began from.
  app_.SetRoot(Root());
  Focus();
}

}  // namespace brikal::client
