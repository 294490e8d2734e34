// The screens on a memory screen: layout, key dispatch per mode, chat, keybinding capture,
// the opponents view and the game list. The hooks are called directly on the test's task,
// which stands in for the UI task.
#include "client/gui.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "base/scheduler.h"
#include "client/chat_command.h"
#include "client/render.h"
#include "game/client_game.h"
#include "game/player.h"
#include "widgets/screen_memory.h"
#include "widgets/test_support.h"
#include "shared_test_util.h"

namespace brikal::client {
namespace {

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

// Keeps waiting short: the shared fast timings, with at most 500 ms for a listing and a single
// dial attempt.
Timing ShortTiming() {
  Timing t = test::FastTiming();
  t.listingWait = std::chrono::milliseconds(500);
  t.server.conn.dialAttempts = 1;
  return t;
}

// Drives a Gui without a running UI loop. Start builds the screen, the application and the Gui and
// has to come first in a test; Key then feeds the dispatch directly, Resize changes the layout,
// and Draw renders the current root. StartGame is needed only where a real client game has to
// answer.
class GuiTest : public ::testing::Test {
 protected:
  void Start(bool skipMenu, int fixedScale = 0, int w = 80, int h = 24) {
    screen = std::make_shared<widgets::MemoryScreen>(w, h);
    app = std::make_shared<widgets::Application>(screen);
    gui = std::make_unique<Gui>(shared, app);
    ASSERT_TRUE(gui->Init(skipMenu, fixedScale).ok());
    // The layout follows from the size, and with no UI loop running it has to be reported by hand.
    gui->HandleResize(*screen);
    w_ = w;
    h_ = h;
  }
  void TearDown() override {
    // The Gui goes first, while the game and the shared state still exist; the game stays null in
    // tests that did not call StartGame.
    gui.reset();
    if (game) game->Shutdown();
  }

  // Empty means consumed, so EXPECT_FALSE(Key(...)) reads "handled here". An event that is passed
  // on stops at this return value: no focused widget receives it.
  std::optional<KeyEvent> Key(KeyEvent k) { return gui->HandleKeypress(k); }
  void Resize(int w, int h) {
    // This screen only carries the new size. The member screen keeps the size given to Start, so
    // after a Resize the picture at the new size comes from Draw.
    widgets::MemoryScreen sized(w, h);
    gui->HandleResize(sized);
    w_ = w;
    h_ = h;
  }
  // The current screen as the player sees it at the last size.
  const widgets::MemoryScreen& Draw() {
    // Replaces the screen of the previous call, so a reference returned by Draw is valid only
    // until the next one.
    drawn = std::make_unique<widgets::MemoryScreen>(w_, h_);
    widgets::Render(*drawn, *app->GetRoot());
    return *drawn;
  }
  // One widget drawn alone on a screen of its own.
  static std::unique_ptr<widgets::MemoryScreen> DrawAlone(widgets::Widget& w, int width, int height) {
    auto s = std::make_unique<widgets::MemoryScreen>(width, height);
    widgets::Render(*s, w);
    return s;
  }

  // A started client game whose local player is ID 1, with the other IDs as opponents.
  game::ClientGamePtr StartGame(const std::vector<int64_t>& others) {
    // The callback holds its own copy of the channel pointer, so the channel lives as long as the
    // game may send to it.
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
    // Published last: from here on PlayKey finds the game through shared.CurrentGame(), and by
    // then it has its roster and has been started.
    shared.SetCurrentGame(game);
    return game;
  }

  std::string Log() const { return gui->Game().MessageLog().GetText(); }

  // First: they outlive the game and the screens.
  net::EventLoops loops;
  std::shared_ptr<Scheduler> scheduler = Scheduler::Start(0, 1).value();
  // Takes the loops and the scheduler, so it has to be declared after them: members are built in
  // this order and destroyed in reverse.
  Shared shared{{loops, *scheduler}, ShortTiming()};
  // What the client game sends to its server.
  std::shared_ptr<Chan<wire::CommandPtr>> sent = std::make_shared<Chan<wire::CommandPtr>>(1000);
  std::shared_ptr<widgets::MemoryScreen> screen;
  std::shared_ptr<widgets::Application> app;
  std::unique_ptr<Gui> gui;
  game::ClientGamePtr game;
  int w_ = 80, h_ = 24;
  // Owns what Draw returns.
  std::unique_ptr<widgets::MemoryScreen> drawn;
};

TEST_F(GuiTest, StartsOnTitleWithFirstButtonFocused) {
  Start(false);
  EXPECT_EQ(app->GetRoot(), gui->Title().TitleRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Play", "Practice", "Settings"));
  EXPECT_EQ(Focused(Draw()), "Play");
  widgets::Render(*screen, *app->GetRoot());
  EXPECT_THAT(screen->Text(), HasSubstr("Play with others online"));
  // The run of spaces is part of the check: it fixes the column where the version starts.
  EXPECT_THAT(screen->Text(), HasSubstr(std::string(".invalid                  v") + kClientVersion));
}

TEST_F(GuiTest, ConnectStartsOnGameScreenWithoutFocus) {
  Start(true, 0, 80, 30);
  EXPECT_EQ(app->GetRoot(), gui->Game().Root());
  EXPECT_EQ(app->GetFocus(), nullptr);
  widgets::Render(*screen, *app->GetRoot());
  EXPECT_THAT(screen->Text(), HasSubstr("> Press Enter to chat"));
}

TEST_F(GuiTest, ResizeFigures) {
  Start(true);
  struct Case { int w, h, scale, top, chat, matrix, capacity; };
  // Neighbouring sizes sit on both sides of a limit: 106 x 47 reaches scale 3 but 106 x 45 stays
  // at 2, and 56 x 27 reaches scale 2 but 56 x 24 falls to 1. 80 x 24 and 80 x 23 must give the
  // same figures.
  const Case cases[] = {
      {106, 47, 3, 1, 1, 43, 0}, {105, 46, 2, 2, 2, 24, 2}, {106, 45, 2, 2, 2, 24, 2},
      {56, 27, 2, 1, 1, 23, 0},  {56, 24, 1, 2, 2, 14, 2}, {80, 24, 1, 2, 2, 14, 3}, {80, 23, 1, 2, 2, 14, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // One Gui goes through all the sizes, so the scale has to change on a live layout: from 1 at
    // the initial 80 x 24 up to 3, then back down to 1.
    Resize(c.w, c.h);
    EXPECT_EQ(gui->Game().Scale(), c.scale);
    EXPECT_EQ(gui->Game().Figures().topMargin, c.top);
    EXPECT_EQ(gui->Game().Figures().chatRows, c.chat);
    EXPECT_EQ(gui->Game().Figures().matrixRows, c.matrix);
    EXPECT_EQ(gui->Game().Figures().opponentCapacity, c.capacity);
    // Scale 3 means a factor of 4, not 3; the second column is then 10 * 4 + 3 = 43 wide, against
    // 23 at scale 2 and 13 at scale 1.
    const int factor = c.scale == 3 ? 4 : c.scale;
    EXPECT_EQ(gui->Game().Grid().Rows(), (std::vector<int>{c.top, c.matrix, c.chat, -1}));
    EXPECT_EQ(gui->Game().Grid().Columns(),
              (std::vector<int>{c.top + 1, 10 * factor + 3, gui->Game().Figures().sidePanelWidth, -1}));
  }
}

TEST_F(GuiTest, UnchangedSizeRecomputesNothing) {
  Start(true);
  // Start left 80 x 24, so this is a real change that computes the layout for 80 x 23. Only the
  // second call with that size has to leave the rows alone.
  Resize(80, 23);
  gui->Game().Grid().SetRows({9, 9, 9, 9});  // a marker: only a recomputation would replace it
  Resize(80, 23);
  EXPECT_EQ(gui->Game().Grid().Rows(), (std::vector<int>{9, 9, 9, 9}));
}

TEST_F(GuiTest, FixedScaleNeverFollowsTerminal) {
  Start(true, 5);
  for (auto [w, h] : {std::pair{40, 20}, std::pair{200, 80}, std::pair{80, 24}}) {
    Resize(w, h);
    // The requested 5 comes out as scale 3 with factor 4, and stays so even at 80 x 24, where the
    // automatic choice is 1.
    EXPECT_EQ(gui->Game().Scale(), 3);
    EXPECT_EQ(gui->Game().Figures().scaleFactor, 4);
  }
}

TEST_F(GuiTest, MainMenuKeys) {
  Start(false);
  // Each key in turn: whether it is passed on, and the entry selected and drawn focused after it.
  struct Step { const char* what; KeyEvent key; bool passed; int entry; };
  // The steps build on each other: every expected entry follows from the one before, so inserting
  // or moving a step changes the figures after it.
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
    EXPECT_EQ(Key(step.key).has_value(), step.passed);
    EXPECT_EQ(gui->Title().SelectedEntry(), step.entry);
    // The focus is read from the drawn screen as well, since the selected number could move
    // without the buttons following.
    EXPECT_EQ(Focused(Draw()), entries[step.entry]);
  }

  // Settings, then back with Escape.
  EXPECT_FALSE(Key(RuneKey(U'j')));
  // The steps above ended on entry 1, so the j just before moved to entry 2, "Settings".
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_EQ(gui->Where(), MenuSettings);
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Player Settings", "Game Settings", "Return"));
  EXPECT_EQ(Focused(Draw()), "Player Settings");
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_EQ(gui->Where(), MenuMain);
  EXPECT_EQ(gui->Title().SelectedEntry(), 0);

  // Practice posts -1 on the join queue; Escape without a game asks to shut down.
  EXPECT_FALSE(Key(RuneKey(U'j')));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  auto join = shared.join.TryRecv();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->gameID, kJoinPractice);
  // Checked before the last Escape: neither the earlier Escape out of the settings nor the
  // practice request may have asked to shut down.
  EXPECT_FALSE(shared.done.Requested());
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_TRUE(shared.done.Requested());
}

TEST_F(GuiTest, MenuWithGameInProgress) {
  Start(false);
  // The flag alone brings up the game's menu with its four entries; no client game is started
  // here.
  shared.gameInProgress = true;
  gui->SetTitleVisible(false);
  EXPECT_EQ(app->GetRoot(), gui->Game().Root());
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));  // the game screen's Escape shows the menu
  EXPECT_EQ(app->GetRoot(), gui->Title().GameMenuRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Resume", "Settings", "Leave", "Quit"));
  EXPECT_THAT(Draw().Text(), HasSubstr("Leave this game"));
  EXPECT_THAT(Draw().Text(), HasSubstr(std::string(".invalid                  v") + kClientVersion));
  // Down stops on Quit; Settings and back keep the four entries.
  for (int i = 0; i < 4; ++i) Key(NamedKey(widgets::KeyDown));
  EXPECT_EQ(Focused(Draw()), "Quit");
  // From "Quit" at entry 3, two steps up lead to "Settings" at entry 1.
  Key(NamedKey(widgets::KeyUp));
  Key(NamedKey(widgets::KeyUp));
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Player Settings", "Game Settings", "Return"));
  Key(NamedKey(widgets::KeyEscape));
  EXPECT_EQ(app->GetRoot(), gui->Title().GameMenuRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Resume", "Settings", "Leave", "Quit"));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));  // Escape in the main menu resumes
  EXPECT_EQ(app->GetRoot(), gui->Game().Root());
  EXPECT_FALSE(gui->MenuVisible());
  // Escape reopens the menu on "Resume", so two steps down reach "Leave" at entry 2.
  Key(NamedKey(widgets::KeyEscape));
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyEnter));  // "Leave": the title's menu, the launcher told
  EXPECT_EQ(app->GetRoot(), gui->Title().TitleRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Play", "Practice", "Settings"));
  EXPECT_EQ(Focused(Draw()), "Play");
  auto leave = shared.join.TryRecv();
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->gameID, kJoinLeave);
  // Leaving sends a request to the launcher but must not stop the program. The Escape that follows
  // does, because InGame() no longer holds on the title.
  EXPECT_FALSE(shared.done.Requested());
  Key(NamedKey(widgets::KeyEscape));  // Escape on the title quits
  EXPECT_TRUE(shared.done.Requested());
}

// "Quit" in the game's menu asks to shut down, and tells the launcher nothing.
TEST_F(GuiTest, QuitFromTheGameMenu) {
  Start(false);
  shared.gameInProgress = true;
  gui->SetTitleVisible(false);
  Key(NamedKey(widgets::KeyEscape));
  for (int i = 0; i < 3; ++i) Key(NamedKey(widgets::KeyDown));
  // Moving onto "Quit" must do nothing yet; the request may come only with Enter.
  EXPECT_FALSE(shared.done.Requested());
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_TRUE(shared.done.Requested());
  EXPECT_FALSE(shared.join.TryRecv());
}

TEST_F(GuiTest, AnEndedGameLeadsBackToTheTitle) {
  Start(false);
  shared.gameInProgress = true;
  auto g = StartGame({});
  gui->SetTitleVisible(false);
  wire::GameCommandDisconnect kick;
  // Player 1 is the local player in StartGame, so this disconnect ends the game for this client
  // and not for an opponent.
  kick.Player = 1;
  kick.Message = "Idling is not allowed";
  {
    // One slot lets Send finish before anyone reads, and the closed channel lets
    // HandleReadCommands return once it has taken the command, all on the test's own task.
    Chan<wire::CommandPtr> in(1);
    in.Send(std::make_shared<wire::GameCommandDisconnect>(kick));
    in.Close();
    g->HandleReadCommands(in);
  }
  // Escape now has to open the title with its three entries instead of the menu with "Resume",
  // although the test itself never cleared gameInProgress.
  Key(NamedKey(widgets::KeyEscape));
  EXPECT_EQ(app->GetRoot(), gui->Title().TitleRoot());
  EXPECT_THAT(Buttons(Draw()), ElementsAre("Play", "Practice", "Settings"));
  Key(NamedKey(widgets::KeyDown));
  Key(NamedKey(widgets::KeyEnter));  // "Practice" starts anew
  auto again = shared.join.TryRecv();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->gameID, kJoinPractice);
}

TEST_F(GuiTest, PlayKeysDriveTheLocalPiece) {
  Start(true);
  EXPECT_TRUE(Key(RuneKey(U'h'))) << "a bound key without a game is passed on";
  auto g = StartGame({});
  auto m = g->game->FindPlayer(1)->Matrix;
  // The game's own tasks are running, so the piece is read under the matrix lock. -100 stands for
  // "no piece" and lies far from any real column, so the comparisons below fail if the piece is
  // missing.
  auto pieceX = [&] {
    mino::MatrixLock lock(*m);
    return m->P ? m->P->Position.X : -100;
  };
  const int64_t x = pieceX();
  EXPECT_FALSE(Key(RuneKey(U'h')));
  // From x the h leads to x - 1; then the right arrow and the shifted L, one step each, lead to x
  // + 1.
  EXPECT_EQ(pieceX(), x - 1);
  EXPECT_FALSE(Key(NamedKey(widgets::KeyRight)));
  EXPECT_FALSE(Key(RuneKey(U'L', widgets::ModShift)));
  EXPECT_EQ(pieceX(), x + 1);
  EXPECT_TRUE(Key(RuneKey(U'q'))) << "unbound keys are passed on";
  EXPECT_TRUE(Key(NamedKey(widgets::KeyCtrlC)));

  // Tab flips the player line to the figures and back.
  gui->Game().RenderPlayer();
  const widgets::MemoryScreen& names = Draw();
  std::vector<std::string> before;
  // The rows are copied because the next Draw frees the screen that names refers to.
  for (int y = 0; y < names.Height(); ++y) before.push_back(names.Row(y));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyTab)));
  EXPECT_TRUE(gui->Game().DetailsShown());
  gui->Game().RenderPlayer();
  const widgets::MemoryScreen& figures = Draw();
  int line = -1;  // the player line: the figures where the name was
  for (int y = 0; y < figures.Height() && line < 0; ++y)
    if (figures.Row(y).find("0/0 @ 0") != std::string::npos) line = y;  // scale 1 at 80 x 24
  // An assertion, not an expectation: with no such line the index stays -1 and the lookups below
  // would run outside the vector.
  ASSERT_GE(line, 0) << figures.Text();
  EXPECT_THAT(before[static_cast<std::size_t>(line)], HasSubstr("me"));
  EXPECT_THAT(before[static_cast<std::size_t>(line)], Not(HasSubstr("0/0 @ 0")));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyTab)));
  EXPECT_FALSE(gui->Game().DetailsShown());
}

TEST_F(GuiTest, ChatKeys) {
  Start(true);
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_TRUE(gui->Game().ChatOpen());
  EXPECT_TRUE(Key(RuneKey(U'z'))) << "keys reach the chat input while it is open";
  // With the chat open Tab is passed on and does not flip the player details, as it would in play.
  EXPECT_TRUE(Key(NamedKey(widgets::KeyTab)));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyPgUp)));
  EXPECT_TRUE(gui->Game().ChatOpen());
  // The input is still empty here: Key returned the 'z' above without delivering it to the input
  // field.
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));  // empty: closes, sends nothing
  EXPECT_FALSE(gui->Game().ChatOpen());
  EXPECT_EQ(Log(), "");
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_FALSE(gui->Game().ChatOpen());
  EXPECT_EQ(app->GetRoot(), gui->Game().Root()) << "Escape in the chat does not open the menu";
}

TEST_F(GuiTest, ChatCommandsAndLogLines) {
  Start(true);
  gui->Game().SubmitChat("/versions");
  EXPECT_THAT(Log(), HasSubstr(std::string(" brikal version ") + kClientVersion));
  // Line breaks are put between messages, not after them, so the log neither starts with one nor
  // ends with one.
  EXPECT_NE(Log().front(), '\n') << "the first message has no leading line break";
  // The leading space turns this into an ordinary chat line instead of a command, hence the "not
  // sent" answer without a game.
  gui->Game().SubmitChat(" /ping");
  EXPECT_THAT(Log(), HasSubstr("\n"));
  EXPECT_THAT(Log(), HasSubstr(" Message not sent - not currently connected to any game"));
  gui->Game().SubmitChat("/ping");
  gui->Game().SubmitChat("/stats");
  const std::string log = Log();
  // One line break means two messages: the version and the "not sent" line. The two commands in
  // between added none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "/ping and /stats without a game say nothing";
  gui->Game().SubmitChat("/cpu");
  EXPECT_THAT(Log(), HasSubstr(" Profile name must be specified"));
  // Typos are told, and the program goes on.
  gui->Game().SubmitChat("/cpuX");
  EXPECT_THAT(Log(), HasSubstr(" Failed to open profile : No such file or directory"));
  gui->Game().SubmitChat("/cpu /no/such/dir/f");
  EXPECT_THAT(Log(), HasSubstr(" Failed to open profile /no/such/dir/f: No such file or directory"));
  // Lines from other people show as typed: the log has no colour markup.
  gui->LogMessage("<bob> [#ff0000]red?");
  widgets::MemoryScreen s(80, 8);
  widgets::Render(s, gui->Game().MessageLog());
  // The bracketed text looks like a colour tag, so it would vanish from the drawn screen if the
  // log interpreted markup.
  EXPECT_THAT(s.Text(), HasSubstr("<bob> [#ff0000]red?"));
}

TEST_F(GuiTest, ChatLinesBecomeMessageEvents) {
  Start(true);
  StartGame({});
  gui->Game().SubmitChat(" /ping");
  EXPECT_THAT(Log(), Not(HasSubstr("Message not sent")));
  // One deadline for the whole loop, not one per receive, so a steady flow of other commands
  // cannot keep the test running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  while (auto c = sent->RecvUntil(deadline)) {
    // The game may send other commands first; they are skipped. If no message comes in time, got
    // stays empty and the check below fails.
    if (const auto* m = wire::As<wire::GameCommandMessage>(**c)) {
      got = m->Message;
      break;
    }
  }
  // The leading space, which kept the line from being a command, is still there in what is sent.
  EXPECT_EQ(got, " /ping");
}

TEST_F(GuiTest, CpuProfileStartsAndStops) {
  Start(true);
  // The process ID keeps two runs of the tests at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("brikal-cpu-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string a = (dir / "a.prof").string(), b = (dir / "b.prof").string();
  // The trailing blanks must not become part of the file name, or the check for a's path below
  // would fail.
  gui->Game().SubmitChat("/cpu " + a + "  ");
  EXPECT_THAT(Log(), HasSubstr("Started profiling CPU usage as " + a));
  EXPECT_TRUE(std::filesystem::exists(a));
  // While a profile is running, a second /cpu stops it and ignores the name given, so b is never
  // created.
  gui->Game().SubmitChat("/cpu " + b);
  EXPECT_THAT(Log(), HasSubstr("Stopped profiling CPU usage"));
  EXPECT_FALSE(std::filesystem::exists(b));
  std::filesystem::remove_all(dir);
}

TEST_F(GuiTest, LogScrollsByPageStep) {
  Start(true);
  // Forty lines leave room on both sides of row 20, so the larger step of 8 is not cut short at
  // either end.
  for (int i = 0; i < 40; ++i) gui->LogMessage("line " + std::to_string(i));
  struct Case { int w, h, step; };
  // At scale 1, height 16 leaves 3 message rows (step 3) and height 28 leaves 10 (step 8).
  for (const Case& c : {Case{80, 16, 3}, Case{50, 28, 8}}) {
    SCOPED_TRACE(c.h);
    Resize(c.w, c.h);
    gui->Game().MessageLog().ScrollTo(20, 0);
    Key(NamedKey(widgets::KeyPgUp));
    EXPECT_EQ(gui->Game().MessageLog().GetScrollOffset().first, 20 - c.step);
    EXPECT_FALSE(gui->Game().MessageLog().TrackingEnd());
    Key(NamedKey(widgets::KeyPgDn));
    Key(NamedKey(widgets::KeyPgDn));
    // One page up and two down end one step past the start: at height 28 that is 20 - 8 = 12, then
    // 20, then 28.
    EXPECT_EQ(gui->Game().MessageLog().GetScrollOffset().first, 20 + c.step);
  }
  // From row 1 a full step up would go above the first line; the offset has to stop at 0.
  gui->Game().MessageLog().ScrollTo(1, 0);
  Key(NamedKey(widgets::KeyPgUp));
  EXPECT_EQ(gui->Game().MessageLog().GetScrollOffset().first, 0);
  gui->Game().DrawMessages();
  EXPECT_TRUE(gui->Game().MessageLog().TrackingEnd()) << "a new message brings the end back into view";
}

TEST_F(GuiTest, MessageLogKeepsTheLatestThousandLines) {
  Start(true);
  for (int i = 0; i < 1500; ++i) gui->LogMessage("line " + std::to_string(i));
  const std::string log = Log();
  // Breaks only separate the lines, so 1000 lines hold 999 of them. Of 1500 messages the first
  // 500, numbered 0 to 499, are dropped.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') + 1, 1000);
  EXPECT_THAT(log, Not(HasSubstr(" line 499\n")));
  EXPECT_THAT(log, HasSubstr(" line 500\n"));
  // The latest line has no break after it, so it is looked up without one.
  EXPECT_THAT(log, HasSubstr(" line 1499"));
  gui->Game().DrawMessages();
  widgets::Render(*screen, *app->GetRoot());
  EXPECT_THAT(screen->Text(), HasSubstr(" line 1499"));
  Key(NamedKey(widgets::KeyPgUp));  // scrolling still works
  widgets::Render(*screen, *app->GetRoot());
  EXPECT_THAT(screen->Text(), Not(HasSubstr(" line 1499")));
}

TEST_F(GuiTest, OpponentsUpToCapacityLowestIdsFirst) {
  Start(true, 0, 55, 23);  // scale 1, capacity (55 - 2 - 9 - 10 - 6) / 14 = 2
  ASSERT_EQ(gui->Game().Figures().opponentCapacity, 2);
  // The IDs are given out of order on purpose: with room for two, p2 and p3 have to be picked by
  // ID and not by position in this list.
  StartGame({5, 3, 2, 4});
  gui->Game().RenderOpponents();
  // Drawn 80 wide, much wider than on the 55-column screen, so p4 and p5 are absent because of the
  // capacity and not because the edge cut them off.
  const std::string text = DrawAlone(gui->Game().Opponents(), 80, 23)->Text();
  EXPECT_THAT(text, HasSubstr("p2"));
  EXPECT_THAT(text, HasSubstr("p3"));
  EXPECT_THAT(text, Not(HasSubstr("p4")));
  EXPECT_THAT(text, Not(HasSubstr("p5")));
  EXPECT_THAT(text, Not(HasSubstr("me")));
  EXPECT_THAT(Draw().Text(), HasSubstr("p3")) << "on the game screen too";

  Resize(20, 23);  // capacity below 1: every opponent is listed, the view cuts off the rest
  ASSERT_LE(gui->Game().Figures().opponentCapacity, 0);
  gui->Game().RenderOpponents();
  // Again drawn 80 wide: the last opponent can be seen here although a 20-column terminal has no
  // room for it.
  EXPECT_THAT(DrawAlone(gui->Game().Opponents(), 80, 23)->Text(), HasSubstr("p5"));
}

TEST_F(GuiTest, PreviewEmptyWhileOver) {
  Start(true);
  auto g = StartGame({});
  gui->Game().RenderPlayer();
  // Counts how many of the solid block colours occur at all, not how many cells have them. The
  // loop relies on the solid blocks from blue to orange being consecutive values.
  auto pieceColours = [](const widgets::MemoryScreen& s) {
    int n = 0;
    for (int b = mino::BlockSolidBlue; b <= mino::BlockSolidOrange; ++b)
      n += HasColour(s, BlockColor(static_cast<mino::Block>(b)));
    return n;
  };
  const auto live = DrawAlone(gui->Game().SidePanel(), 30, 20);
  EXPECT_THAT(live->Text(), HasSubstr("Combo"));
  EXPECT_GT(pieceColours(*live), 0) << "the preview shows the next piece";
  auto m = g->game->FindPlayer(1)->Matrix;
  {
    // Held just for this block, so the lock is free again when RenderPlayer draws the same player.
    mino::MatrixLock lock(*m);
    m->GameOver = true;
  }
  gui->Game().RenderPlayer();
  const auto over = DrawAlone(gui->Game().SidePanel(), 30, 20);
  EXPECT_EQ(pieceColours(*over), 0) << over->Text();
}

TEST_F(GuiTest, BrowserKeys) {
  Start(false);
  gui->Browser().SetGames({{1, "a", 0, 0, 0}, {2, "b", 0, 0, 0}, {3, "c", 0, 0, 0}});
  gui->ShowBrowser(false);
  // Each key in turn moves the selection, drawn highlighted in the list.
  struct Step { const char* what; KeyEvent key; int selected; };
  const Step steps[] = {
      {"j", RuneKey(U'j'), 1},
      {"Down", NamedKey(widgets::KeyDown), 2},
      {"Down on the last game", NamedKey(widgets::KeyDown), 2},
      {"K", RuneKey(U'K'), 1},
  };
  const char* const names[] = {"a", "b", "c"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_FALSE(Key(step.key));
    EXPECT_EQ(gui->Browser().SelectedGame(), step.selected);
    // The space after the name makes sure a whole name is matched and not just its first letter.
    EXPECT_THAT(Focused(Draw()), StartsWith(std::string(names[step.selected]) + " "));
  }
  EXPECT_FALSE(Key(NamedKey(widgets::KeyTab)));
  EXPECT_EQ(Focused(Draw()), "New Game");
  EXPECT_TRUE(Key(RuneKey(U'j'))) << "characters reach the focused button";
  // With a button selected the arrow is consumed but must not move the list, so the selection
  // stays on game 1, counted from 0.
  EXPECT_FALSE(Key(NamedKey(widgets::KeyDown)));
  EXPECT_EQ(gui->Browser().SelectedGame(), 1);
  EXPECT_FALSE(Key(NamedKey(widgets::KeyBacktab)));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  auto join = shared.join.TryRecv();
  ASSERT_TRUE(join);
  // The request carries the game's ID and not its index: index 1 is game "b" with ID 2.
  EXPECT_EQ(join->gameID, 2);

  // New-game form: Tab to "Start" hands the three texts over with -2.
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_EQ(gui->Where(), MenuNewGame);
  EXPECT_EQ(app->GetFocus(), gui->Browser().NameField());
  // Four steps already reach "Start" at entry 4; the other two show that Tab stops there instead
  // of wrapping around.
  for (int i = 0; i < 6; ++i) Key(NamedKey(widgets::KeyTab));
  EXPECT_EQ(app->GetFocus(), gui->Browser().StartButton());
  EXPECT_EQ(Focused(Draw()), "Start");
  Key(NamedKey(widgets::KeyEnter));
  join = shared.join.TryRecv();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->gameID, kJoinNewGame);
  // Nothing was typed, so these are the texts the form starts with; the limit travels as text, not
  // as a number.
  EXPECT_EQ(join->name, "brikal");
  EXPECT_EQ(join->maxPlayers, "0");
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_EQ(gui->Where(), MenuBrowser);
  // Coming back from the form puts the selection on the first game again; it was on index 1
  // before.
  EXPECT_EQ(gui->Browser().SelectedGame(), 0);
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_EQ(gui->Where(), MenuMain);
  EXPECT_EQ(app->GetRoot(), gui->Title().TitleRoot());
}

TEST_F(GuiTest, LimitFieldsTakeThreeDigits) {
  Start(false);
  const FieldPtr& field = gui->Browser().MaxPlayersField();
  app->SetFocus(field);
  field->SetText("");
  // The keys go straight to the field, past HandleKeypress. Of "1a2345" the letter is refused, 1,
  // 2 and 3 are taken, and 4 and 5 find the field full.
  for (char32_t c : std::u32string(U"1a2345")) field->HandleKey(RuneKey(c), [](widgets::WidgetPtr) {});
  EXPECT_EQ(field->GetText(), "123");
  EXPECT_THAT(DrawAlone(*field, 10, 1)->Row(0), HasSubstr("123"));
}

TEST_F(GuiTest, GameList) {
  Start(false);
  gui->ShowBrowser(false);
  gui->Browser().SetGames({{1, "No speed limit", 0, 0, 0}, {5, "mine", 2, 8, 0}});
  gui->Browser().SelectGame(1);
  // A separate view gets the same text at a fixed 34 x 16, so whole rows can be compared whatever
  // the browser's layout does.
  auto view = std::make_shared<widgets::TextView>(widgets::TextView::ListViewKind());
  view->SetText(gui->Browser().GameList().GetText());
  widgets::MemoryScreen s(34, 16);
  widgets::Render(s, *view);
  EXPECT_EQ(s.Row(0), "┌────────────────────────────────┐");
  EXPECT_EQ(s.Row(1), "│Game                     Players│");
  EXPECT_EQ(s.Row(3), "│No speed limit                 0│");
  // A game with a limit shows players and limit, 2/8; with a limit of 0, as in the row above, the
  // count stands alone.
  EXPECT_EQ(s.Row(4), "│mine                         2/8│");
  EXPECT_EQ(s.Row(5), "│                                │");
  EXPECT_EQ(s.Row(12), "│                                │");
  EXPECT_EQ(s.Row(13), "└────────────────────────────────┘");
  // Row 4 is the second game, the one chosen by SelectGame(1); the row above it must keep the
  // normal background.
  EXPECT_EQ(s.At(1, 4).bg, 0xFFFFFFu) << "the selected game is highlighted";
  EXPECT_NE(s.At(1, 3).bg, 0xFFFFFFu);
  Key(NamedKey(widgets::KeyTab));  // to "New Game"
  // Tab renders the list again with a button selected, which has to drop the highlight tag
  // although a game is still remembered as selected.
  EXPECT_THAT(gui->Browser().GameList().GetText(), Not(HasSubstr("[#000000:#FFFFFF]")));
  EXPECT_FALSE(HasColour(*DrawAlone(gui->Browser().GameList(), 34, 16), 0xFFFFFFu)) << "no game is highlighted";
}

// The browser keeps the selected game in view, at the full frame and on a short terminal.
TEST_F(GuiTest, GameListScrollsToTheSelection) {
  struct Case { int w, h; std::size_t shown; };
  for (const Case& c : {Case{80, 24, 10}, Case{40, 15, 9}, Case{40, 12, 6}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Start(false, 0, c.w, c.h);
    std::vector<wire::ListedGame> games;
    for (int i = 0; i < 12; ++i) games.push_back({i + 1, "game " + std::to_string(i + 1), 0, 0, 0});
    gui->Browser().SetGames(games);
    gui->ShowBrowser(false);
    // Eleven steps lead from the first game to the twelfth, more than even the tallest case can
    // show at once.
    for (int i = 0; i < 11; ++i) Key(NamedKey(widgets::KeyDown));
    widgets::Render(*screen, *app->GetRoot());
    const std::string text = screen->Text();
    EXPECT_THAT(text, HasSubstr("game 12")) << text;
    // The space after the number matters: without it "game 1" would also be found in "game 10",
    // "game 11" and "game 12".
    EXPECT_THAT(text, Not(HasSubstr("game 1 "))) << "scrolled past the first";
    std::size_t shown = 0;
    // Each comparison adds 0 or 1, so the sum is the number of games in view: 10, 9 or 6 depending
    // on the height.
    for (int i = 1; i <= 12; ++i) shown += text.find("game " + std::to_string(i) + " ") != std::string::npos;
    EXPECT_EQ(shown, c.shown);
    for (int i = 0; i < 11; ++i) Key(NamedKey(widgets::KeyUp));
    widgets::Render(*screen, *app->GetRoot());
    EXPECT_THAT(screen->Text(), HasSubstr("game 1 ")) << "and back to the top";
    // The next round's Start replaces the screen and the application, so the Gui built on them is
    // destroyed first.
    gui.reset();
  }
}

// Below the 80 x 24 frame the menu entries stay whole: the frame centres on them.
TEST_F(GuiTest, MenusFitSmallTerminals) {
  for (auto [w, h] : {std::pair{40, 15}, std::pair{34, 12}, std::pair{79, 23}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Start(false, 0, w, h);
    widgets::Render(*screen, *app->GetRoot());
    const std::string text = screen->Text();
    for (const char* entry : {"Play", "Practice", "Settings"}) EXPECT_THAT(text, HasSubstr(entry)) << text;
    // Two steps down from "Play" select "Settings", and Enter opens it at the same small size.
    Key(NamedKey(widgets::KeyDown));
    Key(NamedKey(widgets::KeyDown));
    Key(NamedKey(widgets::KeyEnter));
    widgets::Render(*screen, *app->GetRoot());
    for (const char* entry : {"Player Settings", "Game Settings", "Return"})
      EXPECT_THAT(screen->Text(), HasSubstr(entry)) << screen->Text();
    gui.reset();
  }
}

TEST(FoundGamesText, PluralUnlessOne) {
  // Zero takes the plural as well; only exactly one drops the s.
  EXPECT_EQ(FoundGamesText(3), "Found 3 games");
  EXPECT_EQ(FoundGamesText(1), "Found 1 game");
  EXPECT_EQ(FoundGamesText(0), "Found 0 games");
}

TEST_F(GuiTest, KeybindingCapture) {
  Start(false);
  gui->ShowSettings(MenuGameSettings);
  EXPECT_EQ(app->GetFocus(), gui->Settings().SetButton(0));
  EXPECT_EQ(Focused(Draw()), "Set");
  // On the first row Backtab is consumed without moving or wrapping to the end.
  EXPECT_FALSE(Key(NamedKey(widgets::KeyBacktab)));
  EXPECT_EQ(gui->Settings().SelectedRow(), 0);
  for (int i = 0; i < 5; ++i) Key(NamedKey(widgets::KeyTab));  // "Hard Drop"
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_TRUE(gui->Settings().Capturing());
  EXPECT_FALSE(Key(RuneKey(U'z')));
  EXPECT_FALSE(gui->Settings().Capturing());
  EXPECT_EQ(app->GetFocus(), gui->Settings().SetButton(5));
  // A captured key is appended to the working list, so the newest binding is at the back.
  EXPECT_EQ(gui->Settings().WorkingKeybindings().back(), (Keybinding{widgets::KeyRune, U'z', 0, event::HardDrop}));
  EXPECT_EQ(gui->Keybindings(), DefaultKeybindings()) << "nothing changes before Save";
  // Escape at the prompt changes nothing; Ctrl+C becomes a binding.
  Key(NamedKey(widgets::KeyEnter));
  Key(NamedKey(widgets::KeyEscape));
  // The 16 are the defaults plus the z just captured; the Escape in between added nothing.
  EXPECT_EQ(gui->Settings().WorkingKeybindings().size(), 16u);
  Key(NamedKey(widgets::KeyEnter));
  // Ctrl+C is passed on in the menus and in play, but capture comes first in the dispatch and
  // takes it as a key like any other.
  EXPECT_FALSE(Key(NamedKey(widgets::KeyCtrlC)));
  EXPECT_EQ(gui->Settings().WorkingKeybindings().back().k, widgets::KeyCtrlC);
  for (int i = 0; i < 5; ++i) Key(NamedKey(widgets::KeyTab));
  // From row 5, five steps would lead past the end; the selection stops at row 7, "Save".
  EXPECT_EQ(gui->Settings().SelectedRow(), 7);
  Key(NamedKey(widgets::KeyEnter));  // "Save"
  EXPECT_EQ(gui->Where(), MenuSettings);
  EXPECT_EQ(gui->Keybindings().size(), 17u);
  // The z sits at index 15, right after the defaults, and the Ctrl+C binding follows it, which
  // makes 17. A capital Z is not taken over by the new binding and still finds RotateCCW.
  EXPECT_EQ(FindBinding(gui->Keybindings(), widgets::KeyRune, U'z', 0), 15);
  EXPECT_EQ(gui->Keybindings()[static_cast<std::size_t>(FindBinding(gui->Keybindings(), widgets::KeyRune, U'Z', 0))].a,
            event::RotateCCW);
}

TEST_F(GuiTest, PlayerSettingsSaveAndCancel) {
  Start(false);
  gui->ShowSettings(MenuPlayerSettings);
  EXPECT_EQ(app->GetRoot(), gui->Settings().PlayerRoot());
  gui->Settings().NameForm().GetField(0)->SetText("new name");
  gui->Settings().NameForm().GetButton(0)->Select();  // Cancel
  EXPECT_EQ(shared.PlayerName(), "Anonymous");
  gui->ShowSettings(MenuPlayerSettings);
  // The form has to start again from the stored name: if the cancelled text were still in the
  // field, this Save would store it.
  gui->Settings().NameForm().GetButton(1)->Select();  // Save without typing
  EXPECT_EQ(shared.PlayerName(), "Anonymous");
  gui->ShowSettings(MenuPlayerSettings);
  gui->Settings().NameForm().GetField(0)->SetText("Zoë Q");
  gui->Settings().NameForm().GetButton(1)->Select();
  // The ë and the space are dropped from the name, the other characters stay in order.
  EXPECT_EQ(shared.PlayerName(), "ZoQ");
  EXPECT_EQ(gui->Where(), MenuSettings);
}

TEST_F(GuiTest, TitleAnimates) {
  Start(false);
  auto title = [&] { return Colours(*DrawAlone(gui->Frame().NameView(), 80, 12)); };
  gui->Frame().RenderTitle();
  const auto first = title();
  // The first drawing is step one; after five more the colours must differ, and the one after
  // that, the seventh, is six steps from the first and must match it.
  for (int i = 0; i < 5; ++i) gui->Frame().RenderTitle();
  EXPECT_NE(title(), first);
  gui->Frame().RenderTitle();
  EXPECT_EQ(title(), first) << "the colours come back every six steps";
  EXPECT_THAT(first, Contains(Pair(0xee0000u, _)));
}

}  // namespace
}  // namespace brikal::client
