// The title screen: its menus, their keys and frames, the game's menu, the animation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/chat_command.h"
#include "client/screens_test_fixture.h"

namespace brikal::client::screens_test {
namespace {

// Adds nothing to ScreensTest; it gives these tests a suite name of their own.
class TitleScreenTest : public ScreensTest {};

TEST_F(TitleScreenTest, StartsOnTitleWithFirstButtonFocused) {
  Start(false);
  EXPECT_EQ(app->GetRoot(), gui->Title().TitleRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Play", "Practice", "Settings"));
  EXPECT_EQ(Focused(Draw()), "Play");
  // Buttons lists the entry labels alone, so the description and the footer are looked for in the
  // text of the whole screen.
  widgets::Render(*screen, *app->GetRoot());
  EXPECT_THAT(screen->Text(), HasSubstr("Play with others online"));
  EXPECT_THAT(screen->Text(), HasSubstr(std::string(" no server set             v") + kClientVersion));
}

TEST_F(TitleScreenTest, FooterNamesTheServer) {
  const struct {
    const char* connect;
    std::string footer;
  } cases[] = {
      {"", " no server set             v"},
      {"brikal.invalid:1984", " no server set             v"},
      {"games.example.org:1984", " games.example.org:1984    v"},
      {"/run/brikal-server/brikal.sock", " …rikal-server/brikal.sock v"},  // the name's width
  };
  // The name fills 25 columns, and a space parts it from the version: the 22 characters of
  // games.example.org:1984 get 4 spaces, and the 30 of the socket path are cut to an ellipsis and
  // the last 24. The brikal.invalid address is shown as if none were set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect);
    shared.connect = c.connect;
    Start(false);
    EXPECT_THAT(Draw().Text(), HasSubstr(c.footer + kClientVersion));
  }
}

TEST_F(TitleScreenTest, MainMenuKeys) {
  Start(false);
  // Each key in turn: whether it is passed on, and the entry selected and drawn focused after it.
  struct Step { const char* what; KeyEvent key; bool passed; int entry; };
  // The steps run on one menu, so each expected entry builds on the step before: Down goes 0, 1, 2
  // and stays at 2, k and Backtab lead back to 0, Up stays there, and J counts as j and gives 1. A
  // key that is passed on leaves the entry at 1.
  const Step steps[] = {
      {"Down", NamedKey(widgets::KeyDown), false, 1},
      {"Down", NamedKey(widgets::KeyDown), false, 2},
      {"Down on the last entry", NamedKey(widgets::KeyDown), false, 2},
      {"k", RuneKey(U'k'), false, 1},
      {"Backtab", NamedKey(widgets::KeyBacktab), false, 0},
      {"Up on the first entry", NamedKey(widgets::KeyUp), false, 0},
      {"J", RuneKey(U'J'), false, 1},
      {"Ctrl+C is passed on", NamedKey(widgets::KeyCtrlC), true, 1},
      {"other characters are passed on", RuneKey(U'q'), true, 1},
  };
  const char* const entries[] = {"Play", "Practice", "Settings"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Key returns the event when nothing used it and an empty value when it was taken, even if the
    // selection could not move.
    EXPECT_EQ(Key(step.key).has_value(), step.passed);
    EXPECT_EQ(gui->Title().SelectedEntry(), step.entry);
    // The selected index and the widget focus are kept apart: Key changes the first and Focus
    // carries it to the second, so both are checked.
    EXPECT_EQ(Focused(Draw()), entries[step.entry]);
  }

  // Settings, then back with Escape.
  EXPECT_FALSE(Key(RuneKey(U'j')));
  // The steps ended on Practice, entry 1, so the one j above has reached Settings.
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_EQ(gui->Where(), MenuSettings);
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Player Settings", "Game Settings", "Return"));
  EXPECT_EQ(Focused(Draw()), "Player Settings");
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_EQ(gui->Where(), MenuMain);
  // Open puts the selection back to 0, so the main menu returns on Play and not on Settings; the
  // single j below counts on that to reach Practice.
  EXPECT_EQ(gui->Title().SelectedEntry(), 0);

  // Practice opens its menu, whose first entry posts -1 on the join queue; Escape without a
  // game asks to shut down.
  EXPECT_FALSE(Key(RuneKey(U'j')));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_EQ(gui->Where(), MenuPractice);
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Practice alone", "Practice against the computer", "Return"));
  EXPECT_FALSE(shared.join.TryRecv());
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  auto join = shared.join.TryRecv();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->gameID, kJoinPractice);
  // Practice alone leaves the request's own default in place; the 2 bots that the computer
  // players' page starts with must not slip in.
  EXPECT_EQ(join->bots, 0);
  EXPECT_FALSE(shared.done.Requested());
  // Posting the request leaves the practice menu open, so it takes two Escapes to get out: the
  // first goes to the main menu, the second asks for the shutdown.
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_EQ(gui->Where(), MenuMain);
  EXPECT_FALSE(shared.done.Requested());
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_TRUE(shared.done.Requested());
}

// Practice against the computer: the count and the level move with Left/Right (or h/l, or
// Enter), round at either end; Start asks for that game; Escape goes back a menu at a time.
TEST_F(TitleScreenTest, PracticeAgainstTheComputer) {
  Start(false);
  Key(NamedKey(widgets::KeyDown));
  // Practice is entry 1 of the main menu and the computer players' page is entry 1 of the practice
  // menu; each opens on entry 0, so one Down before Enter does for both.
  Key(NamedKey(widgets::KeyEnter));
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_EQ(gui->Where(), MenuComputer);
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Bots: 2", "Level: normal", "Start"));
  EXPECT_EQ(Focused(Draw()), "Bots: 2");
  struct Step { const char* what; KeyEvent key; const char* bots; const char* level; bool passed = false; };
  // The count goes round 1 to 3: Right from 3 gives (3 - 1 + 1 + 3) % 3 + 1 = 1, and h from 1
  // gives (1 - 1 - 1 + 3) % 3 + 1 = 3. The added 3 keeps the remainder from going negative. The
  // level wraps in the same way, from easy to hard.
  const Step steps[] = {
      {"Right", NamedKey(widgets::KeyRight), "Bots: 3", "Level: normal"},
      {"Right past the end", NamedKey(widgets::KeyRight), "Bots: 1", "Level: normal"},
      {"h before the start", RuneKey(U'h'), "Bots: 3", "Level: normal"},
      {"Enter", NamedKey(widgets::KeyEnter), "Bots: 1", "Level: normal"},
      {"Down", NamedKey(widgets::KeyDown), "Bots: 1", "Level: normal"},
      {"Left", NamedKey(widgets::KeyLeft), "Bots: 1", "Level: easy"},
      {"Left before the start", NamedKey(widgets::KeyLeft), "Bots: 1", "Level: hard"},
      {"l past the end", RuneKey(U'l'), "Bots: 1", "Level: easy"},
      {"Enter", NamedKey(widgets::KeyEnter), "Bots: 1", "Level: normal"},
      {"Right", NamedKey(widgets::KeyRight), "Bots: 1", "Level: hard"},
      {"Down to Start", NamedKey(widgets::KeyDown), "Bots: 1", "Level: hard"},
      {"Right on Start is passed on", NamedKey(widgets::KeyRight), "Bots: 1", "Level: hard", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Start has no value to move, so Key takes Left and Right on the first two entries only and
    // hands this one back.
    EXPECT_EQ(Key(step.key).has_value(), step.passed);
    EXPECT_THAT(Buttons(Draw()), ElementsAre(step.bots, step.level, "Start"));
    // Enter on the count or the level moves the value on, and must not start a game as it does on
    // Start.
    EXPECT_FALSE(shared.join.TryRecv());
  }
  EXPECT_EQ(Focused(Draw()), "Start");
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  auto join = shared.join.TryRecv();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->gameID, kJoinPractice);
  // The request carries the values on the page, not the 2 and normal it began with.
  EXPECT_EQ(join->bots, 1);
  EXPECT_EQ(join->level, bot::Level::Hard);

  Key(NamedKey(widgets::KeyEscape));
  EXPECT_EQ(gui->Where(), MenuPractice);
  Key(NamedKey(widgets::KeyEscape));
  EXPECT_EQ(gui->Where(), MenuMain);
  // Two Escapes get no further than the main menu; a third would end the client.
  EXPECT_FALSE(shared.done.Requested());
  // The choices stay for the next visit.
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyEnter));
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyEnter));
  // Open resets the selected entry but leaves the count and the level alone.
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Bots: 1", "Level: hard", "Start"));
}

TEST_F(TitleScreenTest, MenuWithGameInProgress) {
  Start(false);
  // The flag is enough here: InGame counts a game as over only if there is a current game and it
  // has ended, so having none yet still gives the game's menu.
  shared.gameInProgress = true;
  gui->SetTitleVisible(false);
  EXPECT_EQ(app->GetRoot(), gui->Game().Root());
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));  // the game screen's Escape shows the menu
  EXPECT_EQ(app->GetRoot(), gui->Title().GameMenuRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Resume", "Settings", "Leave", "Quit"));
  EXPECT_THAT(Draw().Text(), HasSubstr("Leave this game"));
  EXPECT_THAT(Draw().Text(), HasSubstr(std::string(" no server set             v") + kClientVersion));
  // Down stops on Quit; Settings and back keep the four entries.
  for (int i = 0; i < 4; ++i) Key(NamedKey(widgets::KeyDown));
  // Three Downs reach entry 3; the fourth checks that the selection stops there.
  EXPECT_EQ(Focused(Draw()), "Quit");
  Key(NamedKey(widgets::KeyUp));
  Key(NamedKey(widgets::KeyUp));
  // Two Ups from Quit, 3 to 1, select Settings.
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Player Settings", "Game Settings", "Return"));
  Key(NamedKey(widgets::KeyEscape));
  // Entries gives 4 for the main menu only, so the settings menu was drawn in the title's frame
  // and going back has to change the root again.
  EXPECT_EQ(app->GetRoot(), gui->Title().GameMenuRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Resume", "Settings", "Leave", "Quit"));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));  // Escape in the main menu resumes
  EXPECT_EQ(app->GetRoot(), gui->Game().Root());
  EXPECT_FALSE(gui->MenuVisible());
  Key(NamedKey(widgets::KeyEscape));
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyEnter));  // "Leave": the title's menu, the launcher told
  // Leave clears gameInProgress before it opens the main menu; in the other order InGame would
  // still hold and the menu would offer Resume.
  EXPECT_EQ(app->GetRoot(), gui->Title().TitleRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Play", "Practice", "Settings"));
  EXPECT_EQ(Focused(Draw()), "Play");
  auto leave = shared.join.TryRecv();
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->gameID, kJoinLeave);
  EXPECT_FALSE(shared.done.Requested());
  Key(NamedKey(widgets::KeyEscape));  // Escape on the title quits
  EXPECT_TRUE(shared.done.Requested());
}

// "Quit" in the game's menu asks to shut down, and tells the launcher nothing.
TEST_F(TitleScreenTest, QuitFromTheGameMenu) {
  Start(false);
  shared.gameInProgress = true;
  gui->SetTitleVisible(false);
  Key(NamedKey(widgets::KeyEscape));
  // Three Downs go from Resume, entry 0, to Quit, entry 3.
  for (int i = 0; i < 3; ++i) Key(NamedKey(widgets::KeyDown));
  EXPECT_FALSE(shared.done.Requested());
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_TRUE(shared.done.Requested());
  EXPECT_FALSE(shared.join.TryRecv());
}

TEST_F(TitleScreenTest, AnEndedGameLeadsBackToTheTitle) {
  Start(false);
  shared.gameInProgress = true;
  auto g = StartGame({});
  gui->SetTitleVisible(false);
  wire::GameCommandDisconnect kick;
  kick.Player = 1;
  kick.Message = "Idling is not allowed";
  {
    // With room for one command, Send needs no reader yet, and the closed channel lets
    // HandleReadCommands finish on this same thread.
    Chan<wire::CommandPtr> in(1);
    in.Send(std::make_shared<wire::GameCommandDisconnect>(kick));
    in.Close();
    g->HandleReadCommands(in);
  }
  Key(NamedKey(widgets::KeyEscape));
  // The test never clears gameInProgress: the game's Ended flag alone must make InGame false and
  // bring the title's frame.
  EXPECT_EQ(app->GetRoot(), gui->Title().TitleRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Play", "Practice", "Settings"));
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyEnter));
  Key(NamedKey(widgets::KeyEnter));  // "Practice alone" starts anew
  auto again = shared.join.TryRecv();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->gameID, kJoinPractice);
}

// Below the 80 x 24 frame the menu entries stay whole: the frame centres on them.
TEST_F(TitleScreenTest, MenusFitSmallTerminals) {
  // At 34 x 4 the three entries and their three descriptions cannot all fit, so the descriptions
  // have to give way.
  for (auto [w, h] : {std::pair{40, 15}, std::pair{34, 12}, std::pair{79, 23}, std::pair{34, 4}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Start(false, 0, w, h);
    const std::string text = Draw().Text();
    for (const char* entry : {"Play", "Practice", "Settings"}) EXPECT_THAT(text, HasSubstr(entry)) << text;
    Key(NamedKey(widgets::KeyDown));
    Key(NamedKey(widgets::KeyDown));
    Key(NamedKey(widgets::KeyEnter));
    for (const char* entry : {"Player Settings", "Game Settings", "Return"})
      EXPECT_THAT(Draw().Text(), HasSubstr(entry)) << Draw().Text();
    gui.reset();
  }
  // Narrower than the column of entries, or lower than the entries: told, not cut.
  for (auto [w, h] : {std::pair{33, 24}, std::pair{80, 2}}) {
    // Each size is one short of the least in one direction: 33 columns against 34, and 2 rows
    // against the 3 that the entries take.
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Start(false, 0, w, h);
    EXPECT_THAT(Words(Draw().Text()), HasSubstr("Terminal too small: 34×3 needed"));
    gui.reset();
  }
}

TEST_F(TitleScreenTest, TitleAnimates) {
  Start(false);
  // Draws the name's view by itself, so the colours of the menu cannot hide a change or cause one.
  auto title = [&] { return Colours(*DrawAlone(gui->Frame().NameView(), 80, 12)); };
  gui->Frame().RenderTitle();
  const auto first = title();
  // The first picture was taken after one step. Five more must still differ from it, and the sixth
  // below closes the round.
  for (int i = 0; i < 5; ++i) gui->Frame().RenderTitle();
  EXPECT_NE(title(), first);
  gui->Frame().RenderTitle();
  EXPECT_EQ(title(), first) << "the colours come back every six steps";
  // Only the presence of this colour is checked; the value paired with it may be anything.
  EXPECT_THAT(first, Contains(Pair(0xee0000u, _)));
}

}  // namespace
}  // namespace brikal::client::screens_test
