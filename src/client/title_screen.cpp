// The title's menus: labels, entries, keys, and what each entry leads to.
#include "client/title_screen.h"

#include "game/client_game.h"

namespace brikal::client {
namespace {

struct MenuText {
  const char* label;
  const char* description;
};
constexpr MenuText kMainMenu[3] = {
    {"Play", "\nPlay with others online"}, {"Practice", "\nPlay by yourself"}, {"Settings", "\nPlayer name, keybindings, etc."}};
constexpr MenuText kMainMenuInGame[4] = {{"Resume", "\nResume game in progress"},
                                         {"Settings", "\nPlayer name, keybindings, etc."},
                                         {"Leave", "\nLeave this game"},
                                         {"Quit", "\nQuit brikal"}};
constexpr MenuText kSettingsMenu[3] = {
    {"Player Settings", "\nChange name"}, {"Game Settings", "\nChange keybindings"}, {"Return", "\nReturn to the last screen"}};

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
  menu_ = menu == MenuSettings ? MenuSettings : MenuMain;
  selected_ = 0;
}

widgets::WidgetPtr TitleScreen::Root() const { return Entries() == 4 ? gameMenuWrap_ : titleWrap_; }

void TitleScreen::Focus() {
  const int entries = Entries();
  const MenuText* texts = menu_ == MenuSettings ? kSettingsMenu : entries == 4 ? kMainMenuInGame : kMainMenu;
  for (std::size_t i = 0; i < static_cast<std::size_t>(entries); ++i) {
    buttons_[i]->SetLabel(texts[i].label);
    descriptions_[i]->SetText(texts[i].description);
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
  if (ev.key == widgets::KeyEscape) {
    if (menu_ == MenuSettings) {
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
  if (InGame()) {
    ChooseInGame();
    return;
  }
  switch (selected_) {
    case 0: host_.ShowBrowser(true); return;  // "Play"
    // "Practice"; a full join queue means choices are already waiting
    case 1: shared_.join.TrySend(JoinRequest{kJoinPractice, {}, {}, {}}); return;
    default: host_.ShowTitleMenu(MenuSettings); return;
  }
}

void TitleScreen::ChooseInGame() {
  switch (selected_) {
    case 0: host_.SetTitleVisible(false); return;  // "Resume"
    case 1: host_.ShowTitleMenu(MenuSettings); return;
    case 2:
      // "Leave": the title's own menu at once; the launcher ends the game behind it.
      shared_.gameInProgress.store(false);
      host_.ShowTitleMenu(MenuMain);
      shared_.join.TrySend(JoinRequest{kJoinLeave, {}, {}, {}});
      return;
    default: shared_.RequestDone(); return;  // "Quit": the way Ctrl+C and the title's Escape end the client
  }
}

}  // namespace brikal::client
