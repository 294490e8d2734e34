// The settings screen: the player settings (the name) and the keybinding editor (for each
// bindable action its keys and a Set button, the key-capture prompt, Cancel and Save, and a
// line that confirms each change). Both work on copies; only "Save" changes the client's
// state, and writes the settings file for the next run. UI task only.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "client/keybinding.h"
#include "client/menu_frame.h"
#include "client/screens.h"
#include "client/shared.h"
#include "widgets/form.h"

namespace brikal::client {

class SettingsScreen : public UiScreen {
 public:
  // keybindings: the client's, which Save in the editor replaces.
  SettingsScreen(Shared& shared, widgets::Application& app, ScreenHost& host, MenuFrame& frame,
                 std::vector<Keybinding>& keybindings);

  // The player settings (MenuPlayerSettings) or the keybinding editor (MenuGameSettings),
  // started from the client's values.
  void Open(MenuState page);
  MenuState Page() const { return page_; }
  // The key-capture prompt waits for a key.
  bool Capturing() const { return capturing_; }

  widgets::WidgetPtr Root() const override;
  void Focus() override;
  Passed Key(const widgets::KeyEvent& ev) override;

  // For tests: the widgets a test draws or presses, and the editor's state.
  widgets::WidgetPtr PlayerRoot() const { return playerWrap_; }
  widgets::Form& NameForm() { return *form_; }
  widgets::WidgetPtr SetButton(std::size_t i) const { return setButtons_.at(i); }
  const std::vector<Keybinding>& WorkingKeybindings() const { return working_; }
  // What the editor said of the last key captured (or kept), "" before any.
  const std::string& Confirmation() const { return confirm_; }
  int SelectedRow() const { return row_; }

 private:
  void BuildPlayer(MenuFrame& frame);
  void BuildEditor(MenuFrame& frame);
  void ResetForm();
  Passed EditorKey(const widgets::KeyEvent& ev);
  void Capture(const widgets::KeyEvent& ev);
  // The keys of each action and the confirmation line, from the working copy.
  void ShowKeys();
  // Tells the log when the settings file could not be written.
  void Kept(const Status& saved);

  Shared& shared_;
  widgets::Application& app_;
  ScreenHost& host_;
  std::vector<Keybinding>& keybindings_;
  MenuState page_ = MenuPlayerSettings;

  std::shared_ptr<widgets::Form> form_;
  std::string pendingName_;
  GridPtr playerWrap_;

  std::array<ButtonPtr, kBindableActions.size()> setButtons_;
  std::array<TextViewPtr, kBindableActions.size()> keys_;
  TextViewPtr status_;
  std::string confirm_;
  ButtonPtr cancel_, save_;
  GridPtr editorWrap_;
  widgets::WidgetPtr prompt_;
  std::vector<Keybinding> working_;
  int row_ = 0;  // a Set button, then Cancel, then Save
  bool capturing_ = false;
};

}  // namespace brikal::client
