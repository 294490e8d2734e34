// What the client's screens have in common: the one each is (ScreenId), where the player is
// (MenuState), what a screen asks of the user interface that holds it (ScreenHost), the
// screen itself (UiScreen) and the container that shows one screen at a time (ScreenSwitch).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "widgets/application.h"
#include "widgets/screen.h"
#include "widgets/widget.h"

namespace brikal::client {

enum ScreenId : int { kTitleScreen = 0, kBrowserScreen, kSettingsScreen, kGameScreen, kScreenCount };

// The terminal window's title for a screen (client/window_title.cpp).
void ShowWindowTitle(ScreenId id);

// Where the player is among the menus (the game screen aside).
enum MenuState : int {
  MenuMain,
  MenuSettings,
  MenuPlayerSettings,
  MenuGameSettings,
  MenuBrowser,
  MenuNewGame,
  MenuPractice,  // the title's practice menu: alone or against the computer
  MenuComputer,  // the computer players' count and level
  MenuJoinAddress,  // the game browser's Join by IP form
};

using Passed = std::optional<widgets::KeyEvent>;  // a key not consumed, for the next in line

// The ways from one screen to another, and the message log, as the screens ask for them.
class ScreenHost {
 public:
  // The title frame's main menu (Play, Practice, Settings, or the game's menu), its settings
  // menu, its practice menu or the computer players' page.
  virtual void ShowTitleMenu(MenuState menu) = 0;
  // The game browser; refresh: fetch the listing anew and select the first game.
  virtual void ShowBrowser(bool refresh) = 0;
  // The player settings or the keybinding editor.
  virtual void ShowSettings(MenuState page) = 0;
  // The menus (true) or the game screen (false).
  virtual void SetTitleVisible(bool visible) = 0;
  // Any task.
  virtual void LogMessage(const std::string& text) = 0;

  virtual ~ScreenHost() = default;
};

// One screen: its widgets and its keys. Only the current screen sees keys.
class UiScreen {
 public:
  virtual ~UiScreen() = default;
  // What the screen shows now (one of its pages).
  virtual widgets::WidgetPtr Root() const = 0;
  // After the root is shown: where the focus goes.
  virtual void Focus() {}
  // A key while the screen is current; none when consumed.
  virtual Passed Key(const widgets::KeyEvent& ev) = 0;
};

// Shows one screen at a time, as the application's root, and hands it the keys.
class ScreenSwitch {
 public:
  ScreenSwitch(widgets::Application& app, std::array<UiScreen*, kScreenCount> screens)
      : app_(app), screens_(screens) {}
  // Makes the screen current and shows its root (again, when it changed its page).
  void Show(ScreenId id) {
    current_ = id;
    ShowWindowTitle(id);
    app_.SetRoot(screens_[current_]->Root());
    screens_[current_]->Focus();
  }
  ScreenId Current() const { return current_; }
  Passed Key(const widgets::KeyEvent& ev) { return screens_[current_]->Key(ev); }

 private:
  widgets::Application& app_;
  std::array<UiScreen*, kScreenCount> screens_;
  ScreenId current_ = kTitleScreen;
};

}  // namespace brikal::client
