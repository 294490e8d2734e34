// The client's screens on a memory screen, for their tests: a Gui whose hooks the test's
// task calls directly (it stands in for the UI task), a started client game, and what is
// drawn.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "client/gui.h"
#include "game/client_game.h"
#include "game/player.h"
#include "widgets/screen_memory.h"
#include "widgets/test_support.h"
#include "shared_test_util.h"

namespace brikal::client::screens_test {

using ::testing::_;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using widgets::testing::Buttons;
using widgets::testing::Colours;
using widgets::testing::Focused;
using widgets::testing::HasColour;
using widgets::KeyEvent;
using widgets::NamedKey;
using widgets::RuneKey;

inline Timing ShortTiming() {
  Timing t = test::FastTiming();
  t.listingWait = std::chrono::milliseconds(500);
  t.server.conn.dialAttempts = 1;
  return t;
}

class ScreensTest : public ::testing::Test {
 protected:
  void Start(bool skipMenu, int fixedScale = 0, int w = 80, int h = 24) {
    screen = std::make_shared<widgets::MemoryScreen>(w, h);
    app = std::make_shared<widgets::Application>(screen);
    gui = std::make_unique<Gui>(shared, app);
    ASSERT_TRUE(gui->Init(skipMenu, fixedScale).ok());
    gui->HandleResize(*screen);
    w_ = w;
    h_ = h;
  }
  void TearDown() override {
    gui.reset();
    if (game) game->Shutdown();
  }

  std::optional<widgets::KeyEvent> Key(widgets::KeyEvent k) { return gui->HandleKeypress(k); }
  void Resize(int w, int h) {
    widgets::MemoryScreen sized(w, h);
    gui->HandleResize(sized);
    w_ = w;
    h_ = h;
  }
  // The current screen as the player sees it at the last size (the too-small notice where
  // the screen needs more, as the application draws it).
  const widgets::MemoryScreen& Draw() {
    drawn = std::make_unique<widgets::MemoryScreen>(w_, h_);
    widgets::Canvas c(*drawn);
    drawn->HideCursor();
    widgets::DrawOrTooSmall(c, *app->GetRoot(), app->Needs());
    drawn->Show();
    return *drawn;
  }
  // Text with every run of spaces and line breaks as one space: words however they wrapped.
  static std::string Words(const std::string& text) {
    std::string out;
    for (char ch : text) {
      const bool blank = ch == ' ' || ch == '\n';
      if (blank && (out.empty() || out.back() == ' ')) continue;
      out += blank ? ' ' : ch;
    }
    return out;
  }
  // One widget drawn alone on a screen of its own.
  static std::unique_ptr<widgets::MemoryScreen> DrawAlone(widgets::Widget& w, int width, int height) {
    auto s = std::make_unique<widgets::MemoryScreen>(width, height);
    widgets::Render(*s, w);
    return s;
  }

  // A started client game whose local player is ID 1, with the other IDs as opponents.
  game::ClientGamePtr StartGame(const std::vector<int64_t>& others) {
    auto made = game::NewClientGame([sent = sent](wire::CommandPtr c) { sent->TrySend(std::move(c)); }, nullptr,
                                    shared.changes, shared.exec.timers, shared.timing.server.game);
    EXPECT_TRUE(made.ok());
    game = made.value();
    wire::GameCommandUpdateGame roster;
    roster.Players[1] = "me";
    for (int64_t id : others) roster.Players[id] = "p" + std::to_string(id);
    game->LocalPlayer = 1;  // no task of the game runs yet
    game->processUpdateGame(roster);
    game->Start(42);
    shared.SetCurrentGame(game);
    return game;
  }

  std::string Log() const { return gui->Game().MessageLog().GetText(); }

  // First: they outlive the game and the screens.
  net::EventLoops loops;
  std::shared_ptr<Scheduler> scheduler = Scheduler::Start(0, 1).value();
  Shared shared{{loops, *scheduler}, ShortTiming()};
  // What the client game sends to its server.
  std::shared_ptr<Chan<wire::CommandPtr>> sent = std::make_shared<Chan<wire::CommandPtr>>(1000);
  std::shared_ptr<widgets::MemoryScreen> screen;
  std::shared_ptr<widgets::Application> app;
  std::unique_ptr<Gui> gui;
  game::ClientGamePtr game;
  int w_ = 80, h_ = 24;
  std::unique_ptr<widgets::MemoryScreen> drawn;
};

}  // namespace brikal::client::screens_test
