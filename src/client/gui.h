// The client's user interface: the operations of its screens. Every widget of every screen
// (built once by Init), the UI state that says which screen is current, the layout figures
// and the keybindings are its own. One Gui per process; tests make their own on a memory screen.
//
// Threading: everything runs on the UI task (the application loop, its key and resize hooks
// and the updates queued on it) unless marked "any task". Other tasks reach the widgets only
// through Application::QueueUpdate; the message log is the exception (LogMessage).
//
// The operations are split over files by screen: gui_init.cpp (Init, HandleResize),
// gui.cpp (redraw requests and game screen rendering), gui_input.cpp (HandleKeypress), chat.cpp
// (chat, message log, client commands), gui_title.cpp (title frame and menus), browser.cpp
// (game browser and new-game form), settings.cpp (player settings, keybinding editor).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/task.h"
#include "base/task_group.h"
#include "client/keybinding.h"
#include "client/layout.h"
#include "client/render.h"
#include "client/shared.h"
#include "wire/command.h"
#include "mino/matrix.h"
#include "mino/piece.h"
#include "widgets/application.h"
#include "widgets/box.h"
#include "widgets/button.h"
#include "widgets/form.h"
#include "widgets/grid.h"
#include "widgets/input_field.h"
#include "widgets/matrix_view.h"
#include "widgets/modal.h"
#include "widgets/text_view.h"

namespace brikal::game {
class ClientGame;
}  // namespace brikal::game

namespace brikal::client {

enum MenuState : int {
  MenuMain = 0,
  MenuSettings = 1,
  MenuPlayerSettings = 2,
  MenuGameSettings = 3,
  MenuBrowser = 4,
  MenuNewGame = 5,
};

// The UI state: which screen is current and how the game screen is drawn.
struct UiState {
  int scale = 0;             // 1..3; 0 until the first resize (unless fixed)
  bool fixedScale = false;   // given on the command line: resizing never changes it
  bool menuVisible = true;   // menu screens instead of the game screen
  int menuState = MenuMain;
  int selectedEntry = 0;     // highlighted entry of the current menu screen
  bool chatOpen = false;     // the chat input has the focus
  bool detailsShown = false; // player lines show garbage and speed instead of names
  bool capturing = false;    // the key-capture prompt waits for a key (game settings)
};

using TextViewPtr = std::shared_ptr<widgets::TextView>;
using ButtonPtr = std::shared_ptr<widgets::Button>;
using GridPtr = std::shared_ptr<widgets::Grid>;
using FieldPtr = std::shared_ptr<widgets::InputField>;

// The browser's status after a successful fetch: "Found 3 games", "Found 1 game".
std::string FoundGamesText(std::size_t count);

// The most lines the message log keeps.
inline constexpr std::size_t kMessageLogLines = 1000;

class Gui {
 public:
  // app is the application the screens live in (its screen may be a memory screen).
  Gui(Shared& shared, std::shared_ptr<widgets::Application> app);
  // Stops the title task and the game-list fetches; redraw requests wake nothing after it.
  ~Gui();
  Gui(const Gui&) = delete;
  Gui& operator=(const Gui&) = delete;

  // initGUI: builds every widget, installs the hooks, shows the first screen and starts the
  // title task. skipMenu: start on the game screen (a server to connect to).
  // fixedScale: a scale above 0 from the command line (values above 3 count as 3).
  Status Init(bool skipMenu, int fixedScale);

  // Runs the application loop on the calling task, which becomes the UI task.
  Status Run();
  // Marks the calling task as the UI task (tests that call the hooks directly).
  void AdoptUiThread() { uiThread_ = std::this_thread::get_id(); }
  bool OnUiThread() const { return uiThread_.load() == std::this_thread::get_id(); }

  // --- Layout (gui_init.cpp) ---
  void HandleResize(widgets::Screen& screen);

  // --- Keys (gui_input.cpp) ---
  std::optional<widgets::KeyEvent> HandleKeypress(const widgets::KeyEvent& ev);

  // --- Drawing (gui.cpp) ---
  // Any task, never waits: a redraw request, merged with the others until the next frame.
  void PostDraw(Redraw d);
  void DrawMessages();
  void RenderPlayerGUI();
  void RenderMultiplayerGUI();

  // --- Chat and messages (chat.cpp) ---
  // Any task.
  void LogMessage(const std::string& text);
  void SubmitChat(const std::string& text);

  // --- Title and menus (gui_title.cpp) ---
  void SetTitleVisible(bool visible);
  void ChooseMenuEntry();
  void RenderTitle();

  // --- Game browser and new-game form (browser.cpp) ---
  void RefreshGameList();
  void RenderGameList();
  void ResetNewGameInputs();
  void ShowBrowser();

  // --- Settings (settings.cpp) ---
  void OpenPlayerSettings();
  void OpenGameSettings();

  Shared& shared;
  std::shared_ptr<widgets::Application> app;

  // Read-only figures for tests and tools; what a player sees is on the drawn screen.
  const UiState& Ui() const { return ui; }
  const Layout& Figures() const { return layout; }
  const std::vector<Keybinding>& Keybindings() const { return keybindings; }
  int SelectedGame() const { return selectedGame; }

 private:
  // Tests reach the widgets through this one door (gui_test_access.h), to set up a state no
  // key leads to quickly.
  friend struct GuiTestAccess;

  // Operations the screens use among themselves (the files as above).
  // UI task (the application's frame hook): renders what was asked for since the last
  // frame and names those views to the application; true when the whole screen is wanted.
  bool DrawPending();
  void SetInputStatus(bool open);
  // Posts on the game's event queue without waiting; a full queue is told in the log.
  void PostToGame(game::ClientGame& g, event::Event e);
  void ScrollMessages(bool up);
  void UpdateTitle();
  // A game is under way for the player: the main menu offers Resume, Settings, Leave and Quit.
  bool InGame() const;
  // The entries of the menu shown on the title frame: 4 in a game's menu, else 3.
  int MenuEntries() const;
  // The footer under the title name: the domain of the default server and the version.
  std::string TitleFooter() const;
  void ChooseBrowserEntry();
  void ChooseNewGameEntry();
  void ResetPlayerSettingsForm();
  void UpdateGameSettings();
  // Keys of the game settings screen while no key is being captured; none when consumed.
  std::optional<widgets::KeyEvent> GameSettingsKey(const widgets::KeyEvent& ev);
  // The key captured at the prompt.
  void CaptureKey(const widgets::KeyEvent& ev);

  // Shows a screen: its grid becomes the root (the toolkit moves the focus into it).
  void ShowRoot(const widgets::WidgetPtr& root);
  // A notice: a modal dialog without buttons as the root.
  void ShowNotice(const std::string& text);

  UiState ui;
  Layout layout;
  std::vector<Keybinding> keybindings = DefaultKeybindings();

  // Game screen.
  std::shared_ptr<widgets::Box> spacer;
  FieldPtr chatInput;
  using MatrixViewPtr = std::shared_ptr<widgets::MatrixView>;
  MatrixViewPtr playerView, sidePanel, opponentsView;
  widgets::MatrixView sideScratch_;  // the side panel drawn anew, kept only when it changed
  TextViewPtr messageLog;
  GridPtr gameGrid;

  // Menu frame, shared by all menu screens.
  MatrixViewPtr titleLeft, titleName, titleRight;
  TextViewPtr footer;
  GridPtr header;
  std::shared_ptr<mino::Matrix> titleMatrixLeft, titleMatrixName, titleMatrixRight;
  std::vector<std::shared_ptr<mino::Piece>> titlePiecesLeft, titlePiecesRight;
  Chan<int> titleWake{10};

  // Title screen: the shared menu buttons and their descriptions; the title's menus use the
  // first three, the game's menu all four.
  std::array<ButtonPtr, 4> buttons;
  std::array<TextViewPtr, 4> descriptions;
  GridPtr titleGrid, gameMenuGrid;

  // Game browser.
  TextViewPtr statusLine, gameList, browserHint;
  GridPtr browserButtons, browserGrid;
  std::vector<wire::ListedGame> listedGames;
  int selectedGame = 0;

  // New-game form.
  FieldPtr newGameName, newGameMaxPlayers, newGameSpeedLimit;
  ButtonPtr newGameCancel, newGameStart;
  GridPtr newGameGrid;

  // Player settings.
  std::shared_ptr<widgets::Form> settingsForm;
  std::string pendingName;
  GridPtr playerSettingsGrid;

  // Game settings.
  std::array<ButtonPtr, kBindableActions.size()> setButtons;
  ButtonPtr gameSettingsCancel, gameSettingsSave;
  GridPtr gameSettingsGrid;
  std::vector<Keybinding> workingKeybindings;
  int selectedRow = 0;

  // Wrappers: each menu screen's inner grid framed 80 x 24 in the middle of the terminal.
  GridPtr titleWrap, gameMenuWrap, browserWrap, newGameWrap, playerSettingsWrap, gameSettingsWrap;

  void BuildGameScreen();
  void BuildMenuFrame();
  void BuildTitleMatrixes();
  void BuildTitleScreen();
  void BuildBrowser();
  void BuildNewGameForm();
  void BuildPlayerSettings();
  void BuildGameSettings();
  void BuildWrappers();
  GridPtr Wrap(const GridPtr& inner, bool focus);
  GridPtr InnerGrid(std::vector<int> rows, int spanRows, std::vector<RowCut> cuts);
  void FitMenus(int w, int h);
  void StartTasks();
  void HandleTitle(const StopToken& stop);
  void TitleStep(mino::Matrix& side, std::vector<std::shared_ptr<mino::Piece>>& pieces);

  std::optional<widgets::KeyEvent> MenuKey(const widgets::KeyEvent& ev);
  std::optional<widgets::KeyEvent> BrowserKey(const widgets::KeyEvent& ev);
  std::optional<widgets::KeyEvent> NewGameKey(const widgets::KeyEvent& ev);
  std::optional<widgets::KeyEvent> ChatKey(const widgets::KeyEvent& ev);
  std::optional<widgets::KeyEvent> PlayKey(const widgets::KeyEvent& ev);
  void EscapeFromMenu();
  void RepaintAfterProfiler();

  std::atomic<std::thread::id> uiThread_{};
  std::atomic<bool> titleAnimating_{false};  // mirrors ui.menuVisible for the title task

  // Message log: the log lock keeps the first-message flag and one append together.
  Mutex logMu_;
  bool firstMessageLogged_ GUARDED_BY(logMu_) = false;
  bool profiling_ = false;  // UI task only
  int profileFd_ = -1;      // the profile file while profiling_; UI task only

  // The menu frame: 80 x 24 around a 34-column column of entries, smaller where the
  // terminal is (FitMenus).
  static constexpr int kMenuWidth = 80, kMenuHeight = 24, kMenuEntryWidth = 34;
  struct MenuGrid {
    GridPtr grid;
    std::vector<int> rows;     // the heights at full size
    std::vector<RowCut> cuts;  // where rows go on a shorter terminal, in order
  };
  std::vector<MenuGrid> menuGrids_;
  std::vector<GridPtr> wraps_;
  int colors_ = 1 << 24;  // what the screen shows (HandleResize)
  int listRows_ = 10;  // game list entries that fit
  int listTop_ = 0;    // the first one shown

  Task titleTask_;
  TaskGroup fetchTasks_;  // game-list fetches
};

}  // namespace brikal::client
