// The title screen: the menu frame with the title's menus. Its main menu is Play, Practice and
// Settings, or in a game Resume, Settings, Leave and Quit; its settings menu leads to the
// player settings and the keybinding editor; its practice menu to a game alone or to the
// page that sets how many computer players, and how strong, a practice game has. UI task only.
#pragma once

#include <array>

#include "client/menu_frame.h"
#include "client/screens.h"
#include "client/shared.h"

namespace brikal::client {

class TitleScreen : public UiScreen {
 public:
  TitleScreen(Shared& shared, widgets::Application& app, ScreenHost& host, MenuFrame& frame);

  // The main menu (MenuMain), the settings menu (MenuSettings), the practice menu
  // (MenuPractice) or the computer players' page (MenuComputer), first entry selected.
  void Open(MenuState menu);
  MenuState Menu() const { return menu_; }
  int SelectedEntry() const { return selected_; }
  // Acts on the selected entry, as Enter does.
  void Choose();
  // The computer players' page: how many (1 to 3) and their level.
  int Bots() const { return bots_; }
  bot::Level Level() const { return level_; }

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
  void ChoosePractice();
  // The computer players' page: step moves the selected value (count or level) on, round.
  void ChooseComputer(int step);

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
  int bots_ = 2;
  bot::Level level_ = bot::Level::Normal;
};

}  // namespace brikal::client
