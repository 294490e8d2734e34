// The title screen: the menu frame with the title's menus. Its main menu is Play, Practice and
// Settings, or in a game Resume, Settings, Leave and Quit; its settings menu leads to the
// player settings and the keybinding editor. UI task only.
#pragma once

#include <array>

#include "client/menu_frame.h"
#include "client/screens.h"
#include "client/shared.h"

namespace brikal::client {

class TitleScreen : public UiScreen {
 public:
  TitleScreen(Shared& shared, widgets::Application& app, ScreenHost& host, MenuFrame& frame);

  // The main menu (MenuMain) or the settings menu (MenuSettings), first entry selected.
  void Open(MenuState menu);
  MenuState Menu() const { return menu_; }
  int SelectedEntry() const { return selected_; }
  // Acts on the selected entry, as Enter does.
  void Choose();

  widgets::WidgetPtr Root() const override;
  void Focus() override;
  Passed Key(const widgets::KeyEvent& ev) override;

  // The frames of the title's menus and of the game's (with its fourth entry).
  widgets::WidgetPtr TitleRoot() const { return titleWrap_; }
  widgets::WidgetPtr GameMenuRoot() const { return gameMenuWrap_; }

 private:
  // A game is under way for the player: the main menu offers Resume, Settings, Leave, Quit.
  bool InGame() const;
  // The entries of the menu shown: 4 in a game's menu, else 3.
  int Entries() const;
  void ChooseInGame();

  Shared& shared_;
  widgets::Application& app_;
  ScreenHost& host_;
  // The entry buttons and their descriptions: the title's menus use the first three, the
  // game's menu all four.
  std::array<ButtonPtr, 4> buttons_;
  std::array<TextViewPtr, 4> descriptions_;
  GridPtr titleWrap_, gameMenuWrap_;
  MenuState menu_ = MenuMain;
  int selected_ = 0;
};

}  // namespace brikal::client
