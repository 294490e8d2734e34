// The user interface: the hooks, redraw requests and the ways between the screens.
#include "client/gui.h"

#include "game/client_game.h"

namespace brikal::client {

Gui::Gui(Shared& s, std::shared_ptr<widgets::Application> a)
    : shared(s),
      app(std::move(a)),
      keybindings_(shared.settings.Values().keybindings.value_or(DefaultKeybindings())),
      frame_(shared, *app),
      title_(shared, *app, *this, frame_),
      browser_(shared, *app, *this, frame_),
      settings_(shared, *app, *this, frame_, keybindings_),
      game_(shared, *app, *this, keybindings_),
      screens_(*app, {&title_, &browser_, &settings_, &game_}) {}

Gui::~Gui() {
  shared.draw.SetWake(nullptr);
  shared.changes->SetWake(nullptr);
}

Status Gui::Init(bool skipMenu, int fixedScale) {
  game_.FixScale(fixedScale);
  app->SetAfterResizeHook([this](widgets::Screen& screen) { HandleResize(screen); });
  app->SetFrameHook([this] { return DrawPending(); });
  // A screen that cannot show what it must says so instead (notices show at any size).
  app->SetNeedsHook([this] {
    return screens_.Current() == kGameScreen ? game_.Needs() : frame_.Needs(app->GetRoot());
  });
  shared.draw.SetWake([a = app.get()] { a->RequestFrame(); });
  shared.changes->SetWake([a = app.get()] { a->RequestFrame(); });
  app->SetKeyHook([this](const widgets::KeyEvent& ev) { return HandleKeypress(ev); });
  menuVisible_ = !skipMenu;
  if (skipMenu) {
    screens_.Show(kGameScreen);
  } else {
    title_.Open(MenuMain);
    screens_.Show(kTitleScreen);
  }
  frame_.Start(!skipMenu);
  return {};
}

Status Gui::Run() { return app->Run(); }

void Gui::HandleResize(widgets::Screen& screen) {
  const int w = screen.Width();
  const int h = screen.Height();
  frame_.SetColors(screen.Colors());
  game_.SetColors(screen.Colors());
  if (w == game_.Figures().lastWidth && h == game_.Figures().lastHeight) return;
  frame_.Fit(w, h);
  game_.Resize(w, h);
  SyncPause();
  PostDraw(Redraw::All);
}

Passed Gui::HandleKeypress(const widgets::KeyEvent& ev) {
  Passed passed = screens_.Key(ev);
  SyncPause();  // the key may have opened or closed the menus or the help page
  return passed;
}

void Gui::SyncPause() {
  // A practice game waits for the player while the game is out of sight: the menus or the
  // help page stand in for it, or the terminal is too small to show it. An online one cannot.
  if (!shared.practice.load()) return;
  const game::ClientGamePtr g = shared.CurrentGame();
  if (!g) return;
  const Layout& l = game_.Figures();
  const GameScreenSize need = GameScreenNeeds(game_.Scale());
  const bool tooSmall = game_.Scale() > 0 && (l.lastWidth < need.w || l.lastHeight < need.h);
  g->SetPaused(menuVisible_ || game_.HelpShown() || tooSmall);
}

void Gui::PostDraw(Redraw d) { shared.draw.Post(d); }

bool Gui::DrawPending() {
  using event::Change;
  SyncPause();  // a practice game that started out of sight waits too
  const auto wanted = shared.draw.Take();
  const auto changed = shared.changes->Take();
  if (wanted.Empty() && changed.Empty()) return false;
  // Only the views a request or a change touches are rendered and drawn again; Redraw::All and a
  // change of the whole game redraw the screen.
  const bool all = wanted.Has(Redraw::All) || changed.Has(Change::Game);
  if (all || changed.Has(Change::Playfield)) game_.RenderPlayer();
  if (all || changed.Has(Change::Opponents)) game_.RenderOpponents();
  if (wanted.Has(Redraw::Messages)) game_.DrawMessages();
  return all;
}

void Gui::ShowTitleMenu(MenuState menu) {
  title_.Open(menu);
  screens_.Show(kTitleScreen);
}

void Gui::ShowBrowser(bool refresh) {
  browser_.Open(refresh);
  screens_.Show(kBrowserScreen);
}

void Gui::ShowJoinFailure(const std::string& why) {
  SetTitleVisible(true);
  browser_.OpenAddressForm(why);
  screens_.Show(kBrowserScreen);
}

void Gui::ShowSettings(MenuState page) {
  settings_.Open(page);
  screens_.Show(kSettingsScreen);
}

void Gui::SetTitleVisible(bool visible) {
  if (visible == menuVisible_) return;
  menuVisible_ = visible;
  SyncPause();
  frame_.SetAnimating(visible);
  if (visible) {
    ShowTitleMenu(MenuMain);
  } else {
    screens_.Show(kGameScreen);
  }
}

void Gui::LogMessage(const std::string& text) { game_.LogMessage(text); }

MenuState Gui::Where() const {
  switch (screens_.Current()) {
    case kTitleScreen: return title_.Menu();
    case kBrowserScreen: return browser_.Page();
    case kSettingsScreen: return settings_.Page();
    default: return MenuMain;
  }
}

}  // namespace brikal::client
