// The title's menus: labels, entries, keys, and what each entry leads to.
#include "client/title_screen.h"

#include "game/client_game.h"

namespace brikal::client {
namespace {

struct MenuText {
  const char* label;
  const char* description;
};
constexpr MenuText kMainMenu[3] = {{"Play", "\nPlay with others online"},
                                   {"Practice", "\nPlay by yourself or with bots"},
                                   {"Settings", "\nPlayer name, keybindings, etc."}};
constexpr MenuText kMainMenuInGame[4] = {{"Resume", "\nResume game in progress"},
                                         {"Settings", "\nPlayer name, keybindings, etc."},
                                         {"Leave", "\nLeave this game"},
                                         {"Quit", "\nQuit brikal"}};
constexpr MenuText kSettingsMenu[3] = {
    {"Player Settings", "\nChange name"}, {"Game Settings", "\nChange keybindings"}, {"Return", "\nReturn to the last screen"}};

constexpr MenuText kPracticeMenu[3] = {{"Practice alone", "\nPaused while the menu is open"},
                                       {"Practice against the computer", "\n1 to 3 computer players"},
                                       {"Return", "\nReturn to the main menu"}};
// The computer players' page; its first two labels carry the values chosen.
constexpr MenuText kComputerMenu[3] = {{"Bots", "\nLeft/Right: 1 to 3 of them"},
                                       {"Level", "\nLeft/Right: easy, normal or hard"},
                                       {"Start", "\nPlay against them"}};
constexpr bot::Level kLevels[3] = {bot::Level::Easy, bot::Level::Normal, bot::Level::Hard};

const MenuText* Texts(MenuState menu) {
  switch (menu) {
    case MenuSettings: return kSettingsMenu;
    case MenuPractice: return kPracticeMenu;
    case MenuComputer: return kComputerMenu;
    default: return kMainMenu;
  }
}

bool IsRune(const widgets::KeyEvent& ev, char32_t lower) {
  return ev.key == widgets::KeyRune && (ev.rune == lower || ev.rune == lower - 32);
}

}  // namespace

TitleScreen::TitleScreen(Shared& shared, widgets::Application& app, ScreenHost& host, MenuFrame& frame)
    : shared_(shared), app_(app), host_(host) {
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i] = std::make_shared<widgets::Button>("");
    descriptions_[i] = MakeView(widgets::TextView::CentredNoteKind());
  }
  // Descriptions give up their spare row before any entry is cut, then the entries their
  // margins, then the descriptions go: the entries stay to the last.
  GridPtr title = frame.InnerGrid({5, 3, 3, 3, 3, 3, 3}, 8,
                                  {{2, 2}, {4, 2}, {6, 2}, {1, 1}, {3, 1}, {5, 1}, {6, 0}, {4, 0}, {2, 0}});
  // The game's menu has a fourth entry: its descriptions have no spare row, and go before
  // any entry on a short terminal.
  GridPtr game = frame.InnerGrid({5, 3, 2, 3, 2, 3, 2, 3, 2}, 10,
                                 {{8, 0}, {6, 0}, {4, 0}, {2, 0}, {1, 1}, {3, 1}, {5, 1}, {7, 1}});
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const int row = 1 + 2 * static_cast<int>(i);
    if (i < 3) {
      title->AddItem(buttons_[i], row, 1);
      title->AddItem(descriptions_[i], row + 1, 1);
    }
    game->AddItem(buttons_[i], row, 1);
    game->AddItem(descriptions_[i], row + 1, 1);
  }
  title->AddItem(frame.Spacer(), 7, 1);
  game->AddItem(frame.Spacer(), 9, 1);
  titleWrap_ = frame.Wrap(title, true);
  gameMenuWrap_ = frame.Wrap(game, true);
}

bool TitleScreen::InGame() const {
  if (!shared_.gameInProgress.load()) return false;
  const game::ClientGamePtr g = shared_.CurrentGame();
  return !(g && g->Ended.load());
}

int TitleScreen::Entries() const { return menu_ == MenuMain && InGame() ? 4 : 3; }

void TitleScreen::Open(MenuState menu) {
  const bool title = menu == MenuSettings || menu == MenuPractice || menu == MenuComputer;
  menu_ = title ? menu : MenuMain;
  selected_ = 0;
}

widgets::WidgetPtr TitleScreen::Root() const { return Entries() == 4 ? gameMenuWrap_ : titleWrap_; }

void TitleScreen::Focus() {
  const int entries = Entries();
  const MenuText* texts = entries == 4 ? kMainMenuInGame : Texts(menu_);
  for (std::size_t i = 0; i < static_cast<std::size_t>(entries); ++i) {
    buttons_[i]->SetLabel(texts[i].label);
    descriptions_[i]->SetText(texts[i].description);
  }
  if (menu_ == MenuComputer) {
    buttons_[0]->SetLabel("Bots: " + std::to_string(bots_));
    buttons_[1]->SetLabel("Level: " + std::string(bot::Settings(level_).name));
  }
  // The game's menu has its own frame; leaving the game brings the title's back.
  if (app_.GetRoot() != Root()) app_.SetRoot(Root());
  // A game that ended under its menu takes the fourth entry away.
  if (selected_ < 0 || selected_ >= entries) selected_ = 0;
  app_.SetFocus(buttons_[static_cast<std::size_t>(selected_)]);
}

Passed TitleScreen::Key(const widgets::KeyEvent& ev) {
  if (ev.key == widgets::KeyTab || ev.key == widgets::KeyDown || IsRune(ev, U'j')) {
    if (selected_ < Entries() - 1) ++selected_;
    Focus();
    return std::nullopt;
  }
  if (ev.key == widgets::KeyUp || ev.key == widgets::KeyBacktab || IsRune(ev, U'k')) {
    if (selected_ > 0) --selected_;
    Focus();
    return std::nullopt;
  }
  if (ev.key == widgets::KeyEnter) {
    Choose();
    return std::nullopt;
  }
  const bool left = ev.key == widgets::KeyLeft || IsRune(ev, U'h');
  if (menu_ == MenuComputer && selected_ < 2 && (left || ev.key == widgets::KeyRight || IsRune(ev, U'l'))) {
    ChooseComputer(left ? -1 : 1);
    return std::nullopt;
  }
  if (ev.key == widgets::KeyEscape) {
    if (menu_ == MenuComputer) {
      host_.ShowTitleMenu(MenuPractice);
    } else if (menu_ == MenuSettings || menu_ == MenuPractice) {
      host_.ShowTitleMenu(MenuMain);
    } else if (InGame()) {
      host_.SetTitleVisible(false);
    } else {
      shared_.RequestDone();
    }
    return std::nullopt;
  }
  return ev;
}

void TitleScreen::Choose() {
  if (menu_ == MenuSettings) {
    if (selected_ == 0) {
      host_.ShowSettings(MenuPlayerSettings);
    } else if (selected_ == 1) {
      host_.ShowSettings(MenuGameSettings);
    } else {
      host_.ShowTitleMenu(MenuMain);
    }
    return;
  }
  if (menu_ == MenuPractice) return ChoosePractice();
  if (menu_ == MenuComputer) return ChooseComputer(1);
  if (InGame()) {
    ChooseInGame();
    return;
  }
  switch (selected_) {
    case 0: host_.ShowBrowser(true); return;  // "Play"
    case 1: host_.ShowTitleMenu(MenuPractice); return;
    default: host_.ShowTitleMenu(MenuSettings); return;
  }
}

// A full join queue means choices are already waiting: the one more is dropped.
void TitleScreen::ChoosePractice() {
  switch (selected_) {
    case 0: shared_.join.TrySend(JoinRequest{.gameID = kJoinPractice}); return;
    case 1: host_.ShowTitleMenu(MenuComputer); return;
    default: host_.ShowTitleMenu(MenuMain); return;
  }
}

void TitleScreen::ChooseComputer(int step) {
  if (selected_ == 0) {
    bots_ = (bots_ - 1 + step + 3) % 3 + 1;
  } else if (selected_ == 1) {
    const int at = (static_cast<int>(level_) + step + 3) % 3;
    level_ = kLevels[at];
  } else {
    JoinRequest request{.gameID = kJoinPractice};
    request.bots = bots_;
    request.level = level_;
    shared_.join.TrySend(std::move(request));
    return;
  }
  Focus();
}

void TitleScreen::ChooseInGame() {
  switch (selected_) {
    case 0: host_.SetTitleVisible(false); return;  // "Resume"
    case 1: host_.ShowTitleMenu(MenuSettings); return;
    case 2:
      // "Leave": the title's own menu at once; the launcher ends the game behind it.
      shared_.gameInProgress.store(false);
      host_.ShowTitleMenu(MenuMain);
      shared_.join.TrySend(JoinRequest{.gameID = kJoinLeave});
      return;
    default: shared_.RequestDone(); return;  // "Quit": the way Ctrl+C and the title's Escape end the client
  }
}

}  // namespace brikal::client
