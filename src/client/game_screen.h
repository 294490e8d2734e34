// The game screen: the player's playfield, the side panel (preview and figures), the
// opponents, the chat input and the message log; the play and chat keys, the client's chat
// commands, and the layout that follows the terminal's size.
//
// Threading: the UI task, but for LogMessage (any task).
#pragma once

#include <string>
#include <vector>

#include "base/mutex.h"
#include "client/keybinding.h"
#include "client/layout.h"
#include "client/menu_frame.h"
#include "client/render.h"
#include "client/screens.h"
#include "client/shared.h"
#include "event/event.h"

namespace brikal::game {
class ClientGame;
}  // namespace brikal::game

namespace brikal::client {

// The most lines the message log keeps.
inline constexpr std::size_t kMessageLogLines = 1000;
// The chat input's text until the chat is first opened: the keys a new player needs first,
// as many as fit in cells (the least important go first; "Press Enter" always stays).
std::string ChatHint(int cells);

// Posts on the game's event queue without waiting; a full queue is told in the log.
void PostToGame(game::ClientGame& g, event::Event e, ScreenHost& host);

class GameScreen : public UiScreen {
 public:
  // keybindings: the client's, read on each play key.
  GameScreen(Shared& shared, widgets::Application& app, ScreenHost& host, const std::vector<Keybinding>& keybindings);

  // A scale above 0 fixes the UI scale (values above 3 count as 3): resizing never changes it.
  void FixScale(int scale);
  // The terminal's size: the scale (unless fixed) and every figure follow.
  void Resize(int w, int h);
  // The colours the screen shows, for the playfields.
  void SetColors(int colors) { colors_ = colors; }

  // Renders the playfield and side panel, or the opponents, or brings the log's end into
  // view; names what changed to the application.
  void RenderPlayer();
  void RenderOpponents();
  void DrawMessages();

  // Any task.
  void LogMessage(const std::string& text);
  // A line typed in the chat: a client command, or a message to the game.
  void SubmitChat(const std::string& text);

  int Scale() const { return scale_; }
  const Layout& Figures() const { return layout_; }
  // The terminal size the screen needs at its scale (the help page shows at any size).
  widgets::Size Needs() const;
  bool ChatOpen() const { return chatOpen_; }
  bool DetailsShown() const { return detailsShown_; }
  bool HelpShown() const { return helpShown_; }
  // The help page's text: the keys as bound now, the screen's own keys, the chat commands.
  std::string HelpText() const;

  widgets::WidgetPtr Root() const override { return helpShown_ ? widgets::WidgetPtr(help_) : grid_; }
  void Focus() override;
  Passed Key(const widgets::KeyEvent& ev) override;

  // Widgets a test draws alone or sets up.
  widgets::Grid& Grid() { return *grid_; }
  widgets::TextView& MessageLog() { return *messageLog_; }
  widgets::MatrixView& Opponents() { return *opponents_; }
  widgets::MatrixView& SidePanel() { return *sidePanel_; }
  widgets::InputField& ChatInput() { return *chatInput_; }

 private:
  void Build();
  void SetChatOpen(bool open);
  void SetHelpShown(bool shown);
  void ScrollMessages(bool up);
  void CpuProfile(const std::string& text);
  Passed ChatKey(const widgets::KeyEvent& ev);
  Passed PlayKey(const widgets::KeyEvent& ev);

  Shared& shared_;
  widgets::Application& app_;
  ScreenHost& host_;
  const std::vector<Keybinding>& keybindings_;

  std::shared_ptr<widgets::Box> spacer_ = std::make_shared<widgets::Box>();
  FieldPtr chatInput_;
  MatrixViewPtr player_, sidePanel_, opponents_;
  widgets::MatrixView sideScratch_;  // the side panel drawn anew, kept only when it changed
  TextViewPtr messageLog_;
  TextViewPtr help_;
  GridPtr grid_;

  int scale_ = 0;            // 1..3; 0 until the first resize (unless fixed)
  bool fixedScale_ = false;  // given on the command line
  Layout layout_;
  int colors_ = 1 << 24;     // what the screen shows
  bool chatOpen_ = false;    // the chat input has the focus
  bool detailsShown_ = false;  // player lines show garbage and speed instead of names
  int opponentsFrom_ = 0;    // how far the cycling key has turned the opponents drawn
  bool helpShown_ = false;   // the help page stands in for the game until a key
  bool hintShown_ = true;    // the chat input holds the hint: it follows the width

  // Message log: the log lock keeps the first-message flag and one append together.
  Mutex logMu_;
  bool firstMessageLogged_ BRIKAL_GUARDED_BY(logMu_) = false;
  bool profiling_ = false;  // UI task only
  int profileFd_ = -1;      // the profile file while profiling_; UI task only
};

}  // namespace brikal::client
