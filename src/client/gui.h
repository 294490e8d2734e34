// The client's user interface: its four screens (the title with its menus, the game browser
// with the new-game form, the settings with the keybinding editor, the game screen), the
// container that shows one at a time, the menu frame they share, the keybindings, and the
// application's hooks. One Gui per process; tests make their own on a memory screen.
//
// Threading: everything runs on the UI task (the application loop, its key and resize hooks
// and the updates queued on it) unless marked "any task". Other tasks reach the widgets only
// through Application::QueueUpdate; the message log is the exception (LogMessage).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/browser_screen.h"
#include "client/game_screen.h"
#include "client/keybinding.h"
#include "client/menu_frame.h"
#include "client/screens.h"
#include "client/settings_screen.h"
#include "client/shared.h"
#include "client/title_screen.h"
#include "widgets/application.h"

namespace brikal::client {

class Gui : public ScreenHost {
 public:
  // app is the application the screens live in (its screen may be a memory screen).
  Gui(Shared& shared, std::shared_ptr<widgets::Application> app);
  // Stops the title task and the game-list fetches; redraw requests wake nothing after it.
  ~Gui() override;
  Gui(const Gui&) = delete;
  Gui& operator=(const Gui&) = delete;

  // Installs the hooks, shows the first screen and starts the title task. skipMenu: start on
  // the game screen (a server to connect to). fixedScale: a scale above 0 from the command
  // line (values above 3 count as 3).
  Status Init(bool skipMenu, int fixedScale);
  // Runs the application loop on the calling task, which becomes the UI task.
  Status Run();

  // The application's hooks (tests call them directly).
  void HandleResize(widgets::Screen& screen);
  Passed HandleKeypress(const widgets::KeyEvent& ev);
  // Any task, never waits: a redraw request, merged with the others until the next frame.
  void PostDraw(Redraw d);

  // The ways between the screens.
  void ShowTitleMenu(MenuState menu) override;
  void ShowBrowser(bool refresh) override;
  void ShowSettings(MenuState page) override;
  void SetTitleVisible(bool visible) override;
  void LogMessage(const std::string& text) override;
  // Back from a join that failed to the Join by IP form it came from, with the reason.
  void ShowJoinFailure(const std::string& why);

  // Where the player is: the menus are shown, and which of them.
  bool MenuVisible() const { return menuVisible_; }
  MenuState Where() const;
  const std::vector<Keybinding>& Keybindings() const { return keybindings_; }

  // The screens, for tests to drive and read.
  MenuFrame& Frame() { return frame_; }
  TitleScreen& Title() { return title_; }
  BrowserScreen& Browser() { return browser_; }
  SettingsScreen& Settings() { return settings_; }
  GameScreen& Game() { return game_; }

  Shared& shared;
  std::shared_ptr<widgets::Application> app;

 private:
  // The frame hook: renders what was asked for since the last frame and names those views
  // to the application; true when the whole screen is wanted.
  bool DrawPending();
  // Pauses a practice game while it is out of sight, and lets it run again when it is back.
  void SyncPause();

  // The saved ones, or the defaults.
  std::vector<Keybinding> keybindings_;
  MenuFrame frame_;
  TitleScreen title_;
  BrowserScreen browser_;
  SettingsScreen settings_;
  GameScreen game_;
  ScreenSwitch screens_;
  bool menuVisible_ = true;  // menu screens instead of the game screen
};

}  // namespace brikal::client
