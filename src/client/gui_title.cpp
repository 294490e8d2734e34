// The menu frame's animation (the name in block letters with travelling colours, two columns
// of falling pieces), the title screen's two menus, and switching between menu and game.
#include <random>

#include "base/fatal.h"
#include "client/chat_command.h"
#include "client/gui.h"
#include "client/options.h"
#include "game/client_game.h"
#include "mino/mino.h"

namespace brikal::client {
namespace {

// BRIKAL, five rows from the top, one 5-column glyph per letter with a gap of one column.
constexpr const char* kGlyphs[6][5] = {
    {"XXXX.", "X...X", "XXXX.", "X...X", "XXXX."},
    {"XXXX.", "X...X", "XXXX.", "X..X.", "X...X"},
    {"XXXXX", "..X..", "..X..", "..X..", "XXXXX"},
    {"X...X", "X..X.", "XXX..", "X..X.", "X...X"},
    {".XXX.", "X...X", "XXXXX", "X...X", "X...X"},
    {"X....", "X....", "X....", "X....", "XXXXX"},
};
// The letters start on the six colours that NextNameColor cycles through, in an order where each
// letter's next colour is its left neighbour's present one. Another order would break the
// travelling effect.
constexpr mino::Block kLetterColors[6] = {mino::BlockSolidRed,  mino::BlockSolidYellow, mino::BlockSolidGreen,
                                          mino::BlockSolidCyan, mino::BlockSolidBlue,   mino::BlockSolidMagenta};

// One step of a closed ring: blue, cyan, green, yellow, red, magenta, blue. After one step the R
// goes from yellow to red, the colour the B just had, and the B takes magenta from the L, so
// colours move one letter to the right. Other values come back unchanged, which keeps the empty
// cells around the letters empty.
mino::Block NextNameColor(mino::Block b) {
  switch (b) {
    case mino::BlockSolidBlue: return mino::BlockSolidCyan;
    case mino::BlockSolidCyan: return mino::BlockSolidGreen;
    case mino::BlockSolidGreen: return mino::BlockSolidYellow;
    case mino::BlockSolidYellow: return mino::BlockSolidRed;
    case mino::BlockSolidRed: return mino::BlockSolidMagenta;
    case mino::BlockSolidMagenta: return mino::BlockSolidBlue;
    default: return b;
  }
}

// The process-wide generator of the title animation; only the title task draws from it.
std::mt19937& TitleRandom() {
  static std::mt19937 g{std::random_device{}()};
  return g;
}

struct MenuText {
  const char* label;
  const char* description;
};
constexpr MenuText kMainMenu[3] = {
    {"Play", "\nPlay with others online"}, {"Practice", "\nPlay by yourself"}, {"Settings", "\nPlayer name, keybindings, etc."}};
// The order of the rows is fixed by ChooseMenuEntry, which acts on the index and not on the label:
// 0 resumes, 1 opens the settings, 2 leaves, 3 quits. Reordering a menu table means changing the
// tests there too.
constexpr MenuText kMainMenuInGame[4] = {{"Resume", "\nResume game in progress"},
                                         {"Settings", "\nChange player name, keybindings, etc"},
                                         {"Leave", "\nLeave this game"},
                                         {"Quit", "\nQuit brikal"}};
constexpr MenuText kSettingsMenu[3] = {
    {"Player Settings", "\nChange name"}, {"Game Settings", "\nChange keybindings"}, {"Return", "\nReturn to the last screen"}};
constexpr const char* kBrowserLabels[3] = {"New Game", "Join by IP", "Return"};

}  // namespace

// Builds the footer from the default server's host: the port is cut at the last colon, then either
// a leading "brikal" or everything before the first dot is dropped. A host "a.b:80" gives ".b"; a
// host with neither "brikal" in front nor a dot gives an empty domain.
std::string Gui::TitleFooter() const {
  std::string host = DefaultServer();
  if (const auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  std::string domain;
  if (host.rfind("brikal", 0) == 0) {
    domain = host.substr(6);
  } else if (const auto dot = host.find('.'); dot != std::string::npos) {
    domain = host.substr(dot);
  }
  std::string out = " " + domain;
  // Pads to 27 characters so that the version starts in the same column for short domains: " .b"
  // gets 24 spaces. A longer text is not cut, and the version follows it directly.
  if (out.size() < 27) out.append(27 - out.size(), ' ');
  return out + "v" + kClientVersion;
}

void Gui::BuildTitleMatrixes() {
  titleMatrixLeft = mino::NewMatrix(21, 48, 0, nullptr, nullptr, mino::MatrixCustom);
  titleMatrixName = mino::NewMatrix(36, 6, 0, nullptr, nullptr, mino::MatrixCustom);
  titleMatrixRight = mino::NewMatrix(21, 48, 0, nullptr, nullptr, mino::MatrixCustom);
  {
    mino::MatrixLock lock(*titleMatrixName);
    for (int letter = 0; letter < 6; ++letter) {
      for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 5; ++col) {
          // Glyph rows are written from the top, matrix rows count from the bottom, hence 4 - row.
          if (kGlyphs[letter][4 - row][col] != 'X') continue;
          // Six columns per letter, moved right by one so that column 0 stays free. The last cell
          // of the L lands on 6 * 5 + 4 + 1 = 35, the last column of the 36.
          const int64_t x = 6 * letter + col + 1;
          if (!titleMatrixName->SetBlock(x, row, kLetterColors[letter], false))
            fatal("failed to set title block " + mino::Point{x - 1, row}.String());
        }
      }
    }
  }
  auto minos = mino::Generate(4);
  if (!minos.ok()) fatal("failed to render title: failed to generate minos: " + minos.error().message);
  const auto& shapes = minos.value();
  // Eleven rows of four pieces, five rows apart: even j go left at x 3 and 13, odd j go right at x
  // 7 and 17. The shapes are reused in turn when k passes their number.
  for (int i = 0; i <= 10; ++i) {
    for (int j = 0; j < 4; ++j) {
      const std::size_t k = static_cast<std::size_t>(4 * i + j);
      const mino::Mino& shape = shapes[k % shapes.size()];
      if (j % 2 == 0) {
        titlePiecesLeft.push_back(mino::NewPiece(shape, {5 * j + 3, 5 * i}));
      } else {
        titlePiecesRight.push_back(mino::NewPiece(shape, {5 * j + 2, 5 * i}));
      }
    }
  }
}

// The title task's loop. It moves the falling pieces itself and hands the drawing to the app's
// queue. While the menu is hidden it keeps its rhythm but skips both, and it ends on a stop
// request or when titleWake is closed.
void Gui::HandleTitle(const StopToken& stop) {
  const auto period = shared.timing.titleStep;
  auto next = std::chrono::steady_clock::now();  // the first step is drawn at once
  while (!stop.StopRequested()) {
    if (titleAnimating_.load()) {
      TitleStep(*titleMatrixLeft, titlePiecesLeft);
      TitleStep(*titleMatrixRight, titlePiecesRight);
      app->QueueUpdateDraw([this] { RenderTitle(); });
    }
    // The deadline advances from the previous one and not from the present time, so the time spent
    // on a step does not slow the rhythm.
    next += period;
    for (;;) {
      auto woken = titleWake.RecvUntil(next);
      if (woken) {  // showing the menu: draw now and restart the rhythm
        next = std::chrono::steady_clock::now();
        break;
      }
      if (titleWake.Closed() || stop.StopRequested()) return;
      // Without a message, only a reached deadline starts the next step; an earlier return waits
      // again for the same deadline.
      if (std::chrono::steady_clock::now() >= next) break;
    }
  }
}

// Moves each piece down one row, turns it a quarter clockwise with a chance of one in four, and
// redraws all of them into the overlay, which is cleared first so that no trail remains.
void Gui::TitleStep(mino::Matrix& side, std::vector<std::shared_ptr<mino::Piece>>& pieces) {
  mino::MatrixLock lock(side);
  side.clearOverlay();
  std::uniform_int_distribution<int> quarter(0, 3);
  for (auto& p : pieces) {
    p->Position.Y -= 1;
    // A piece leaves well below row 0 and comes back above the top: with 48 rows, Y -4 becomes 50.
    if (p->Position.Y < -3) p->Position.Y = side.H + 2;
    if (quarter(TitleRandom()) == 0) {
      p->Cells = p->Rotate(1, mino::RotationCW);
      p->ApplyRotation(1, mino::RotationCW);
    }
    // The result is not checked, since a piece coming in at the top or going out at the bottom has
    // cells outside the matrix.
    for (const mino::Point& c : p->Cells) side.SetBlock(p->Position.X + c.X, p->Position.Y + c.Y, p->Solid, true);
  }
}

// Each call also moves the name's colours on by one step, so the number of calls sets their speed.
void Gui::RenderTitle() {
  {
    mino::MatrixLock lock(*titleMatrixName);
    mino::Cells& cells = titleMatrixName->M;
    for (std::size_t i = 0; i < cells.size(); ++i) cells.Set(i, NextNameColor(cells[i]));
    // The cells were written straight into M, so the version is raised by hand. The lock ends with
    // this block, before RenderMatrixes gets the same matrix.
    ++titleMatrixName->Version;
  }
  const RenderStyle style{1, false, colors_};
  RenderMatrixes(*titleName, {titleMatrixName}, style);
  RenderMatrixes(*titleLeft, {titleMatrixLeft}, style);
  RenderMatrixes(*titleRight, {titleMatrixRight}, style);
}

// Brings labels, descriptions, frame and focus in line with ui.menuState and ui.selectedEntry;
// call it after changing either.
void Gui::UpdateTitle() {
  const int entries = MenuEntries();
  if (ui.menuState == MenuBrowser) {
    for (std::size_t i = 0; i < 3; ++i) buttons[i]->SetLabel(kBrowserLabels[i]);
  } else {
    const MenuText* texts = ui.menuState == MenuSettings ? kSettingsMenu : entries == 4 ? kMainMenuInGame : kMainMenu;
    for (std::size_t i = 0; i < static_cast<std::size_t>(entries); ++i) {
      buttons[i]->SetLabel(texts[i].label);
      descriptions[i]->SetText(texts[i].description);
    }
  }
  switch (ui.menuState) {
    case MenuBrowser:
      // In the browser, entry 0 stands for no button, so entries 1 to 3 map to buttons 0 to 2.
      app->SetFocus(ui.selectedEntry >= 1 && ui.selectedEntry <= 3
                        ? widgets::WidgetPtr(buttons[static_cast<std::size_t>(ui.selectedEntry - 1)])
                        : nullptr);
      break;
    case MenuNewGame: {
      widgets::WidgetPtr targets[5] = {newGameName, newGameMaxPlayers, newGameSpeedLimit, newGameCancel, newGameStart};
      const int e = ui.selectedEntry;
      // Entry 0 and values outside 1 to 4 focus the name field.
      app->SetFocus(targets[e >= 1 && e <= 4 ? e : 0]);
      break;
    }
    case MenuMain:
    case MenuSettings: {
      // The game's menu has its own frame; leaving the game brings the title's back.
      const GridPtr& frame = entries == 4 ? gameMenuWrap : titleWrap;
      if (app->GetRoot() != frame) ShowRoot(frame);
      // A game that ended under its menu takes the fourth entry away.
      if (ui.selectedEntry < 0 || ui.selectedEntry >= entries) ui.selectedEntry = 0;
      app->SetFocus(buttons[static_cast<std::size_t>(ui.selectedEntry)]);
      break;
    }
    default: break;  // the settings screens keep their focus
  }
}

int Gui::MenuEntries() const { return ui.menuState == MenuMain && InGame() ? 4 : 3; }

// The flag alone is not enough: a game that has ended no longer counts, while a raised flag with
// no current game yet does.
bool Gui::InGame() const {
  if (!shared.gameInProgress.load()) return false;
  const game::ClientGamePtr g = shared.CurrentGame();
  return !(g && g->Ended.load());
}

void Gui::SetTitleVisible(bool visible) {
  // Without this return, a repeated call with true would throw the player back to the main menu's
  // first entry.
  if (visible == ui.menuVisible) return;
  ui.menuVisible = visible;
  // A practice game waits for the player while the menus are open; an online one cannot.
  if (shared.practice.load()) {
    if (const game::ClientGamePtr g = shared.CurrentGame()) g->SetPaused(visible);
  }
  // Set before the wake-up below; otherwise the title task could wake, still read false and skip
  // the immediate draw.
  titleAnimating_.store(visible);
  if (visible) {
    ui.menuState = MenuMain;
    ui.selectedEntry = 0;
    titleWake.TrySend(0);
    UpdateTitle();  // shows the menu's frame
  } else {
    ShowRoot(gameGrid);
    app->SetFocus(nullptr);
  }
}

// Acts on the selected entry by its index. Only MenuSettings is told apart; the other states are
// read as the main menu, whose indices depend on InGame().
void Gui::ChooseMenuEntry() {
  const int e = ui.selectedEntry;
  if (ui.menuState == MenuSettings) {
    if (e == 0) {
      OpenPlayerSettings();
    } else if (e == 1) {
      OpenGameSettings();
    } else {
      ui.menuState = MenuMain;
      ui.selectedEntry = 0;
      UpdateTitle();
    }
    return;
  }
  const bool inGame = InGame();
  if (inGame ? e == 1 : e == 2) {  // "Settings"
    ui.menuState = MenuSettings;
    ui.selectedEntry = 0;
    UpdateTitle();
    return;
  }
  if (inGame) {
    if (e == 0) {
      SetTitleVisible(false);  // "Resume"
    } else if (e == 3) {
      shared.RequestDone();  // "Quit": the way Ctrl+C and the title's Escape end the client
    } else {
      // "Leave": the title's own menu at once; the launcher ends the game behind it.
      shared.gameInProgress.store(false);
      // With the flag already cleared, InGame() is false, so UpdateTitle sees three entries and
      // swaps the game's menu frame for the title's.
      ui.selectedEntry = 0;
      UpdateTitle();
      shared.join.TrySend(JoinRequest{kJoinLeave, {}, {}, {}});
    }
    return;
  }
  if (e == 1) {  // "Practice"; a full join queue means choices are already waiting
    shared.join.TrySend(JoinRequest{kJoinPractice, {}, {}, {}});
    return;
  }
  // "Play": the game browser.
  ui.menuState = MenuBrowser;
  ui.selectedEntry = 0;
  selectedGame = 0;
  listTop_ = 0;
  RefreshGameList();
  RenderGameList();
  // UpdateTitle changes the root only for the main and settings menus, so the browser's root is
  // set here.
  ShowRoot(browserWrap);
  app->SetFocus(nullptr);
  UpdateTitle();
}

}  // namespace brikal::client
