// The game screen: its widgets and layout, its renderers, the chat line, the message log and
// the client's own commands (/cpu, /version, /ping, /stats), and the play keys.
#include "client/game_screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/utf8.h"
#include "client/chat_command.h"
#include "diag/diag.h"
#include "game/client_game.h"
#include "game/player.h"
#include "mino/rules.h"
#include "server/handler.h"

namespace brikal::client {
namespace {

using widgets::KeyEvent;

std::string Capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

std::string ChatHint(int cells) {
  static constexpr const char* kHints[] = {
      "Press Enter to chat, ? for help, Z/X to rotate, arrows or HJKL to move/drop",
      "Press Enter to chat, ? for help, Z/X rotate, arrows/HJKL move",
      "Press Enter to chat, ? for help, Z/X rotate",
      "Press Enter to chat, ? for help",
      "Press Enter to chat",
  };
  for (const char* hint : kHints) {
    if (static_cast<int>(std::strlen(hint)) <= cells) return hint;
  }
  return "Press Enter";
}

void PostToGame(game::ClientGame& g, event::Event e, ScreenHost& host) {
  // The event queue is full only while the game's event task waits on a connection that
  // takes nothing: say so rather than wait with it.
  if (!g.game->Event->TrySend(std::move(e))) host.LogMessage("* Not sent - the connection is not taking anything");
}

GameScreen::GameScreen(Shared& shared, widgets::Application& app, ScreenHost& host,
                       const std::vector<Keybinding>& keybindings)
    : shared_(shared), app_(app), host_(host), keybindings_(keybindings) {
  Build();
}

void GameScreen::Build() {
  chatInput_ = std::make_shared<widgets::InputField>();
  chatInput_->SetLabel("> ");
  chatInput_->SetFieldWidth(0);
  chatInput_->SetFieldTextColor(0xFFFFFF);
  chatInput_->SetFieldBackgroundColor(widgets::kDefaultColor);
  chatInput_->SetText(ChatHint(INT_MAX));
  // No longer than the server relays: a paste past it would reach nobody in full.
  chatInput_->SetAcceptanceFunc(
      [](std::string_view text, char32_t) { return utf8::Count(text) <= server::kMaxChatRunes; });
  // Keys reach the editor only while the chat is open.
  chatInput_->SetKeyHook([this](const KeyEvent& ev) -> Passed {
    if (!chatOpen_) return std::nullopt;
    return ev;
  });
  player_ = std::make_shared<widgets::MatrixView>();
  sidePanel_ = std::make_shared<widgets::MatrixView>();
  opponents_ = std::make_shared<widgets::MatrixView>();
  messageLog_ = MakeView(widgets::TextView::MessageLogKind());
  // Other people can send lines without end: the log keeps the latest ones only.
  messageLog_->SetMaxLines(kMessageLogLines);
  help_ = MakeView(widgets::TextView::RowLabelKind());

  grid_ = std::make_shared<widgets::Grid>();
  grid_->SetRows({0, 0, 0, -1});
  grid_->SetColumns({1, 13, 9, -1});
  grid_->AddItem(spacer_, 0, 0, 4, 1);
  grid_->AddItem(spacer_, 0, 1, 1, 2);
  grid_->AddItem(player_, 1, 1);
  grid_->AddItem(sidePanel_, 1, 2);
  // Over the top margin too, level with the playfield at the bottom: the row above the
  // opponents' frames may say how many are not drawn.
  opponents_->SetAnchorBottom(true);
  grid_->AddItem(opponents_, 0, 3, 2, 1);
  grid_->AddItem(chatInput_, 2, 1, 1, 3, true);
  grid_->AddItem(messageLog_, 3, 1, 1, 3, true);
}

void GameScreen::FixScale(int scale) {
  if (scale <= 0) return;
  scale_ = scale > 3 ? 3 : scale;
  fixedScale_ = true;
}

void GameScreen::Resize(int w, int h) {
  if (!fixedScale_) scale_ = AutoScale(w, h);
  layout_ = ComputeLayout(w, h, scale_);
  // A margin or chat row of 0 has no cells (the grid's 0 alone would take a share of the log's).
  auto cells = [](int n) { return n > 0 ? n : widgets::kGridNone; };
  grid_->SetRows({cells(layout_.topMargin), layout_.matrixRows, cells(layout_.chatRows), -1});
  grid_->SetColumns({layout_.topMargin + 1, 10 * layout_.scaleFactor + 3, layout_.sidePanelWidth, -1});
  // The input spans the columns right of the margin; its label takes two cells.
  if (hintShown_ && !chatOpen_) chatInput_->SetText(ChatHint(w - layout_.topMargin - 1 - 2));
}

void GameScreen::Focus() { app_.SetFocus(nullptr); }

widgets::Size GameScreen::Needs() const {
  if (helpShown_ || scale_ == 0) return {};
  const GameScreenSize need = GameScreenNeeds(scale_);
  return {need.w, need.h};
}

void GameScreen::RenderPlayer() {
  const game::ClientGamePtr cg = shared_.CurrentGame();
  if (!cg) return;
  game::Game& g = *cg->game;
  game::PlayerPtr player;
  {
    game::Game::Locked lock(*cg->game);
    if (g.Players.empty()) return;
    auto it = g.Players.find(cg->LocalPlayer);
    if (it == g.Players.end() || !it->second || !it->second->Matrix || !it->second->Preview) return;
    player = it->second;
  }
  const auto& matrix = player->Matrix;
  const auto& preview = player->Preview;
  const RenderStyle style{scale_, detailsShown_, colors_};
  RenderMatrixes(*player_, {matrix}, style);
  app_.Invalidate(player_);

  std::shared_ptr<mino::Bag> bag;
  bool over = false;
  SideFigures figures;
  {
    mino::MatrixLock lock(*matrix);
    bag = matrix->Bag;
    over = matrix->GameOver;
    figures = FiguresOf(*matrix, matrix->now());
  }
  mino::Clear(*preview);
  if (bag && !over) {
    const mino::Mino next = bag->Next();
    auto piece = mino::NewPiece(next, {0, 0});
    Status added = mino::Add(*preview, *piece, piece->Solid, {0, 0});
    if (!added.ok()) fatal("failed to render preview matrix: failed to add ghost piece: " + added.error().message);
  }
  RenderSidePanel(sideScratch_, preview, figures, style);
  // A move leaves the panel as it was: then it is not drawn again.
  if (!sideScratch_.SameCells(*sidePanel_)) {
    sidePanel_->TakeCells(sideScratch_);
    app_.Invalidate(sidePanel_);
  }
}

void GameScreen::RenderOpponents() {
  const game::ClientGamePtr cg = shared_.CurrentGame();
  if (!cg) return;
  game::Game& g = *cg->game;
  MatrixList all;
  {
    game::Game::Locked lock(*cg->game);
    if (cg->LocalPlayer == 0 || g.Players.size() <= 1) {
      opponents_->Reset(0, 0);
      app_.Invalidate(opponents_);
      return;
    }
    // The roster is ordered by ID, lowest first.
    for (const auto& [id, p] : g.Players) {
      if (id != cg->LocalPlayer && p && p->Matrix) all.push_back(p->Matrix);
    }
  }
  // Up to the capacity, from the one the cycling key brought first; a capacity of 0 or less
  // lists every opponent and the view cuts off what does not fit.
  const int cap = layout_.opponentCapacity, n = static_cast<int>(all.size());
  const int hidden = cap > 0 && n > cap ? n - cap : 0;
  MatrixList list;
  for (int k = 0; k < (hidden ? cap : n); ++k)
    list.push_back(all[static_cast<std::size_t>((hidden ? opponentsFrom_ % n : 0) + k) % all.size()]);
  RenderMatrixes(*opponents_, list, {scale_, detailsShown_, colors_});
  if (hidden > 0) {
    // The row above the playfields says who is not drawn, and how to see them.
    widgets::MatrixView drawn;
    drawn.TakeCells(*opponents_);
    const std::string note = "+" + std::to_string(hidden) + " more, O shows the next";
    opponents_->Reset(std::max(drawn.Width(), static_cast<int>(note.size())), drawn.Height() + 1);
    opponents_->Print(0, 0, note, 0xFFFFFF, widgets::kDefaultColor);
    for (int y = 0; y < drawn.Height(); ++y) {
      for (int x = 0; x < drawn.Width(); ++x) {
        const widgets::StyledRune c = drawn.At(x, y);
        opponents_->Set(x, y + 1, c.rune, c.fg, c.bg);
      }
    }
  }
  app_.Invalidate(opponents_);
}

void GameScreen::DrawMessages() {
  app_.Invalidate(messageLog_);
  if (!messageLog_->IsScrollable()) return;
  messageLog_->ScrollToEnd();
  messageLog_->SetColumnOffset(0);
}

void GameScreen::SetChatOpen(bool open) {
  if (open == chatOpen_) return;
  chatOpen_ = open;
  hintShown_ = false;
  chatInput_->SetText("");
  app_.SetFocus(open ? widgets::WidgetPtr(chatInput_) : nullptr);
}

void GameScreen::LogMessage(const std::string& text) {
  MutexLock lock(logMu_);
  const bool first = !firstMessageLogged_;
  firstMessageLogged_ = true;
  messageLog_->Write(LogLine(first, std::chrono::system_clock::now(), text));
  shared_.draw.Post(Redraw::Messages);
}

void GameScreen::CpuProfile(const std::string& text) {
  // A client that a server's SSH service runs for a stranger writes no files: the name
  // would be theirs, the rights the server's.
  if (std::getenv("BRIKAL_HOSTED") != nullptr) {
    LogMessage("CPU profiles are not available in a hosted session");
    return;
  }
  // The profiler reports to standard error, which is the terminal: repaint every cell after it.
  auto repaint = [this] {
    if (widgets::Screen* s = app_.GetScreen()) s->Sync();
  };
  if (profiling_) {
    diag::StopCPUProfile();
    profiling_ = false;
    ::close(profileFd_);
    profileFd_ = -1;
    repaint();
    LogMessage("Stopped profiling CPU usage");
    return;
  }
  if (text.size() < 5) {
    LogMessage("Profile name must be specified");
    return;
  }
  const std::string name = CpuProfileName(text);
  // A name that cannot be used is the player's typo: told in the log, the game goes on.
  auto fd = OpenProfileFile(name);
  if (!fd.ok()) {
    LogMessage(Capitalised(fd.error().message));
    return;
  }
  // The profiler opens a path itself: give it the file already checked, by descriptor, so
  // nothing can be swapped in under the name meanwhile.
  Status started = diag::StartCPUProfile("/proc/self/fd/" + std::to_string(fd.value()));
  if (!started.ok()) {
    ::close(fd.value());
    LogMessage(Capitalised(started.error().message));
    return;
  }
  profileFd_ = fd.value();
  profiling_ = true;
  repaint();
  LogMessage("Started profiling CPU usage as " + name);
}

void GameScreen::SubmitChat(const std::string& text) {
  switch (ClassifyChat(text)) {
    case ChatKind::kCpu: CpuProfile(text); return;
    case ChatKind::kVersion: {
      const std::string version = kClientVersion;
      LogMessage("brikal version " + (version.empty() ? std::string("unknown") : version));
      return;
    }
    case ChatKind::kPing:
      if (auto g = shared_.CurrentGame()) g->ProcessAction(event::Ping);
      return;
    case ChatKind::kStats:
      if (auto g = shared_.CurrentGame()) g->ProcessAction(event::Stats);
      return;
    case ChatKind::kHelp:
      for (const char* line : kChatCommandHelp) LogMessage(line);
      return;
    case ChatKind::kMessage:
      if (auto g = shared_.CurrentGame()) {
        PostToGame(*g, event::NewMessageEvent(text), host_);
      } else {
        LogMessage("Message not sent - not currently connected to any game");
      }
      return;
  }
}

void GameScreen::ScrollMessages(bool up) {
  const int step = ScrollStep(layout_.pageStep);
  int row = messageLog_->GetScrollOffset().first + (up ? -step : step);
  if (row < 0) row = 0;
  if (messageLog_->IsScrollable()) messageLog_->ScrollTo(row, 0);  // also turns end tracking off
  shared_.draw.Post(Redraw::All);
}

Passed GameScreen::Key(const KeyEvent& ev) {
  if (helpShown_) {  // any key goes back to the game
    SetHelpShown(false);
    return std::nullopt;
  }
  return chatOpen_ ? ChatKey(ev) : PlayKey(ev);
}

void GameScreen::SetHelpShown(bool shown) {
  helpShown_ = shown;
  if (shown) help_->SetText(HelpText());
  app_.SetRoot(Root());
  if (!shown) shared_.draw.Post(Redraw::All);
}

std::string GameScreen::HelpText() const {
  std::string out = "Keys\n";
  auto row = [&out](const std::string& keys, const std::string& what) {
    out += "  " + keys + std::string(keys.size() < 16 ? 16 - keys.size() : 1, ' ') + what + "\n";
  };
  for (const BindableAction& a : kBindableActions) row(KeysOf(keybindings_, a.action), a.label);
  row("Tab", "Garbage and speed under each playfield, or the names");
  row("Enter", "Chat (Enter sends, Escape closes)");
  row("PgUp, PgDn", "Scroll the messages");
  row("Escape", "The menu: resume, settings, leave, quit");
  row("O", "The next opponent first, when not all fit");
  row("?, F1", "This help");
  out += "\nChat commands\n";
  for (const char* line : kChatCommandHelp) out += std::string("  ") + line + "\n";
  out += "\nPress any key to return to the game";
  return out;
}

Passed GameScreen::ChatKey(const KeyEvent& ev) {
  switch (ev.key) {
    case widgets::KeyEnter: {
      const std::string text = chatInput_->GetText();
      if (!text.empty()) SubmitChat(text);
      SetChatOpen(false);
      return std::nullopt;
    }
    case widgets::KeyEscape: SetChatOpen(false); return std::nullopt;
    case widgets::KeyPgUp: ScrollMessages(true); return std::nullopt;
    case widgets::KeyPgDn: ScrollMessages(false); return std::nullopt;
    default: return ev;
  }
}

Passed GameScreen::PlayKey(const KeyEvent& ev) {
  switch (ev.key) {
    case widgets::KeyTab:
      detailsShown_ = !detailsShown_;
      shared_.draw.Post(Redraw::All);
      return std::nullopt;
    case widgets::KeyEnter: SetChatOpen(true); return std::nullopt;
    case widgets::KeyEscape: host_.SetTitleVisible(true); return std::nullopt;
    case widgets::KeyPgUp: ScrollMessages(true); return std::nullopt;
    case widgets::KeyPgDn: ScrollMessages(false); return std::nullopt;
    case widgets::KeyF1: SetHelpShown(true); return std::nullopt;
    default: break;
  }
  const int i = FindBinding(keybindings_, static_cast<uint16_t>(ev.key), ev.rune, static_cast<uint16_t>(ev.mods));
  if (i < 0 && ev.key == widgets::KeyRune && ev.rune == U'?') {  // unless a player bound it
    SetHelpShown(true);
    return std::nullopt;
  }
  if (i < 0 && ev.key == widgets::KeyRune && (ev.rune == U'o' || ev.rune == U'O')) {
    opponentsFrom_ = opponentsFrom_ == INT_MAX ? 0 : opponentsFrom_ + 1;  // the next one comes first
    RenderOpponents();
    return std::nullopt;
  }
  if (i < 0) return ev;
  const game::ClientGamePtr g = shared_.CurrentGame();
  if (!g) return ev;
  g->ProcessAction(keybindings_[static_cast<std::size_t>(i)].a);
  // A move changes the playfield alone: the frame redraws just the views it asks for.
  app_.KeyChangedOnlyInvalidated();
  return std::nullopt;
}

}  // namespace brikal::client
