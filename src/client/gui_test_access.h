// Tests' one way into Gui's widgets: which screen is the root, a widget to draw alone or to
// set up a state no key leads to quickly. What a player sees is read from the drawn screen.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "client/gui.h"

namespace brikal::client {

struct GuiTestAccess {
  // The screens' roots and the widgets a test draws alone or focuses.
  static widgets::WidgetPtr TitleScreen(const Gui& g) { return g.titleWrap; }
  static widgets::WidgetPtr GameMenuScreen(const Gui& g) { return g.gameMenuWrap; }
  static widgets::WidgetPtr GameScreen(const Gui& g) { return g.gameGrid; }
  static widgets::WidgetPtr PlayerSettingsScreen(const Gui& g) { return g.playerSettingsWrap; }
  static widgets::WidgetPtr SetButton(const Gui& g, std::size_t i) { return g.setButtons.at(i); }
  static widgets::WidgetPtr NewGameName(const Gui& g) { return g.newGameName; }
  static widgets::WidgetPtr NewGameStart(const Gui& g) { return g.newGameStart; }
  static widgets::Grid& GameGrid(Gui& g) { return *g.gameGrid; }
  static widgets::TextView& MessageLog(Gui& g) { return *g.messageLog; }
  static widgets::MatrixView& Opponents(Gui& g) { return *g.opponentsView; }
  static widgets::MatrixView& SidePanel(Gui& g) { return *g.sidePanel; }
  static widgets::MatrixView& TitleName(Gui& g) { return *g.titleName; }
  static widgets::TextView& GameList(Gui& g) { return *g.gameList; }
  static widgets::TextView& StatusLine(Gui& g) { return *g.statusLine; }
  static const FieldPtr& MaxPlayers(Gui& g) { return g.newGameMaxPlayers; }
  static widgets::Form& SettingsForm(Gui& g) { return *g.settingsForm; }
  static const std::vector<Keybinding>& WorkingKeybindings(const Gui& g) { return g.workingKeybindings; }
  static int SelectedRow(const Gui& g) { return g.selectedRow; }
  static const std::vector<wire::ListedGame>& ListedGames(const Gui& g) { return g.listedGames; }

  // States set directly.
  static void SetListedGames(Gui& g, std::vector<wire::ListedGame> games) { g.listedGames = std::move(games); }
  static void SetSelectedGame(Gui& g, int i) { g.selectedGame = i; }
  static void SetMenu(Gui& g, int menuState, int selectedEntry) {
    g.ui.menuState = menuState;
    g.ui.selectedEntry = selectedEntry;
  }
  static void SetPendingName(Gui& g, std::string name) { g.pendingName = std::move(name); }
};

}  // namespace brikal::client
