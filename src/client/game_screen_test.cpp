// The game screen: layout and scale, play and chat keys, chat commands, the message log,
// the opponents and the side panel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "client/chat_command.h"
#include "client/render.h"
#include "client/screens_test_fixture.h"
#include "base/utf8.h"
#include "server/handler.h"

namespace brikal::client::screens_test {
namespace {

class GameScreenTest : public ScreensTest {};

TEST_F(GameScreenTest, ConnectStartsOnGameScreenWithoutFocus) {
  Start(true, 0, 80, 30);
  EXPECT_EQ(app->GetRoot(), gui->Game().Root());
  EXPECT_EQ(app->GetFocus(), nullptr);
  widgets::Render(*screen, *app->GetRoot());
  EXPECT_THAT(screen->Text(), HasSubstr("> Press Enter to chat"));
}

TEST_F(GameScreenTest, ResizeFigures) {
  Start(true);
  struct Case { int w, h, scale, top, chat, matrix, capacity; };
  const Case cases[] = {
      {106, 47, 3, 1, 1, 43, 0}, {105, 46, 2, 2, 2, 24, 2}, {106, 45, 2, 2, 2, 24, 2},
      {56, 27, 2, 1, 1, 23, 0},  {56, 24, 1, 2, 2, 14, 2}, {80, 24, 1, 2, 2, 14, 3}, {80, 23, 1, 2, 2, 14, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Resize(c.w, c.h);
    EXPECT_EQ(gui->Game().Scale(), c.scale);
    EXPECT_EQ(gui->Game().Figures().topMargin, c.top);
    EXPECT_EQ(gui->Game().Figures().chatRows, c.chat);
    EXPECT_EQ(gui->Game().Figures().matrixRows, c.matrix);
    EXPECT_EQ(gui->Game().Figures().opponentCapacity, c.capacity);
    const int factor = c.scale == 3 ? 4 : c.scale;
    EXPECT_EQ(gui->Game().Grid().Rows(), (std::vector<int>{c.top, c.matrix, c.chat, -1}));
    EXPECT_EQ(gui->Game().Grid().Columns(),
              (std::vector<int>{c.top + 1, 10 * factor + 3, gui->Game().Figures().sidePanelWidth, -1}));
  }
}

// The hint under the playfield loses its least important words on a narrow terminal and is
// never cut: "Press Enter" stays.
TEST_F(GameScreenTest, ChatHintFitsTheWidth) {
  Start(true);
  struct Case { int w; const char* hint; };
  const Case cases[] = {
      {80, "Press Enter to chat, ? for help, Z/X to rotate, arrows or HJKL to move/drop"},
      {79, "Press Enter to chat, ? for help, Z/X rotate, arrows/HJKL move"},
      {60, "Press Enter to chat, ? for help, Z/X rotate"},
      {40, "Press Enter to chat, ? for help"},
      {30, "Press Enter to chat"},
      {23, "Press Enter to chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Resize(c.w, 24);
    std::string row;
    for (int y = 0; y < 24 && row.empty(); ++y)
      if (Draw().Row(y).find("> ") != std::string::npos) row = Draw().Row(y);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_THAT(row, ::testing::EndsWith("> " + std::string(c.hint)));
  }
  EXPECT_EQ(ChatHint(5), "Press Enter");
  Key(NamedKey(widgets::KeyEnter));  // the chat opened and closed: the hint is gone for good
  Key(NamedKey(widgets::KeyEscape));
  Resize(80, 24);
  EXPECT_THAT(Draw().Text(), Not(HasSubstr("Press Enter")));
}

// At 15 rows the whole playfield, the chat input and a line of the log show; below that,
// or too narrow for the side panel, the screen says what it needs until it is resized.
TEST_F(GameScreenTest, TooSmallTerminalIsTold) {
  Start(true, 0, 80, 15);
  StartGame({});
  gui->LogMessage("hello");
  gui->Game().RenderPlayer();
  std::string text = Draw().Text();
  EXPECT_THAT(text, HasSubstr("┌──────────┐"));
  EXPECT_THAT(text, HasSubstr("└──────────┘"));
  EXPECT_THAT(text, HasSubstr("Pending"));
  EXPECT_THAT(Draw().Row(13), StartsWith(" > Press Enter to chat"));
  EXPECT_THAT(Draw().Row(14), HasSubstr("hello"));
  // At 16 rows the row the top margin gave up goes to the log, not to a blank line on top.
  gui->LogMessage("again");
  Resize(80, 16);
  EXPECT_THAT(Draw().Row(0), StartsWith(" ┌──────────┐"));
  EXPECT_THAT(Draw().Row(14), HasSubstr("hello"));
  EXPECT_THAT(Draw().Row(15), HasSubstr("again"));
  for (auto [w, h] : {std::pair{80, 14}, std::pair{22, 24}, std::pair{20, 8}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Resize(w, h);
    EXPECT_THAT(Words(Draw().Text()), HasSubstr("Terminal too small: 23×15 needed"));
    EXPECT_THAT(Draw().Text(), Not(HasSubstr("└")));
  }
  Resize(23, 15);
  EXPECT_THAT(Draw().Text(), HasSubstr("└──────────┘"));
  // A fixed scale the terminal cannot hold asks for its own size.
  Start(true, 2, 80, 24);
  EXPECT_THAT(Draw().Text(), HasSubstr("Terminal too small: 34×25 needed"));
  Key(RuneKey(U'?'));  // the help page shows at any size
  EXPECT_THAT(Draw().Text(), HasSubstr("Press any key to return to the game"));
}

// A practice game waits while the player cannot see it: under the menus, the help page or
// the too-small notice; an online game runs on.
TEST_F(GameScreenTest, PracticeWaitsWhileOutOfSight) {
  Start(true, 0, 80, 24);
  shared.practice = true;
  shared.gameInProgress = true;
  StartGame({});
  ASSERT_FALSE(game->Paused());
  struct Step {
    const char* what;
    std::function<void()> act;
    bool paused;
  } steps[] = {
      {"menus", [&] { Key(NamedKey(widgets::KeyEscape)); }, true},
      {"back", [&] { Key(NamedKey(widgets::KeyEscape)); }, false},
      {"help", [&] { Key(RuneKey(U'?')); }, true},
      {"help closed", [&] { Key(RuneKey(U' ')); }, false},
      {"too small", [&] { Resize(80, 14); }, true},
      {"resized", [&] { Resize(80, 15); }, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(game->Paused(), s.paused);
  }
  shared.practice = false;  // online
  Resize(80, 14);
  EXPECT_FALSE(game->Paused());
}

TEST_F(GameScreenTest, UnchangedSizeRecomputesNothing) {
  Start(true);
  Resize(80, 23);
  gui->Game().Grid().SetRows({9, 9, 9, 9});  // a marker: only a recomputation would replace it
  Resize(80, 23);
  EXPECT_EQ(gui->Game().Grid().Rows(), (std::vector<int>{9, 9, 9, 9}));
}

TEST_F(GameScreenTest, FixedScaleNeverFollowsTerminal) {
  Start(true, 5);
  for (auto [w, h] : {std::pair{40, 20}, std::pair{200, 80}, std::pair{80, 24}}) {
    Resize(w, h);
    EXPECT_EQ(gui->Game().Scale(), 3);
    EXPECT_EQ(gui->Game().Figures().scaleFactor, 4);
  }
}

TEST_F(GameScreenTest, PlayKeysDriveTheLocalPiece) {
  Start(true);
  EXPECT_TRUE(Key(RuneKey(U'h'))) << "a bound key without a game is passed on";
  auto g = StartGame({});
  auto m = g->game->FindPlayer(1)->Matrix;
  auto pieceX = [&] {
    mino::MatrixLock lock(*m);
    return m->P ? m->P->Position.X : -100;
  };
  const int64_t x = pieceX();
  EXPECT_FALSE(Key(RuneKey(U'h')));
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
  for (int y = 0; y < names.Height(); ++y) before.push_back(names.Row(y));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyTab)));
  EXPECT_TRUE(gui->Game().DetailsShown());
  gui->Game().RenderPlayer();
  const widgets::MemoryScreen& figures = Draw();
  int line = -1;  // the player line: the figures where the name was
  for (int y = 0; y < figures.Height() && line < 0; ++y)
    if (figures.Row(y).find("0/0 @ 0") != std::string::npos) line = y;  // scale 1 at 80 x 24
  ASSERT_GE(line, 0) << figures.Text();
  EXPECT_THAT(before[static_cast<std::size_t>(line)], HasSubstr("me"));
  EXPECT_THAT(before[static_cast<std::size_t>(line)], Not(HasSubstr("0/0 @ 0")));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyTab)));
  EXPECT_FALSE(gui->Game().DetailsShown());
}

TEST_F(GameScreenTest, ChatKeys) {
  Start(true);
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_TRUE(gui->Game().ChatOpen());
  EXPECT_TRUE(Key(RuneKey(U'z'))) << "keys reach the chat input while it is open";
  EXPECT_TRUE(Key(NamedKey(widgets::KeyTab)));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyPgUp)));
  EXPECT_TRUE(gui->Game().ChatOpen());
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));  // empty: closes, sends nothing
  EXPECT_FALSE(gui->Game().ChatOpen());
  EXPECT_EQ(Log(), "");
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_FALSE(gui->Game().ChatOpen());
  EXPECT_EQ(app->GetRoot(), gui->Game().Root()) << "Escape in the chat does not open the menu";
}

// The chat input holds what the server relays, counted in characters, and no more.
TEST_F(GameScreenTest, ChatInputHoldsWhatTheServerRelays) {
  Start(true);
  Key(NamedKey(widgets::KeyEnter));
  ASSERT_TRUE(gui->Game().ChatOpen());
  widgets::InputField& input = gui->Game().ChatInput();
  // As the application does: what the screen passes on goes to the focused input.
  auto type = [&](widgets::KeyEvent k) {
    if (auto passed = Key(k)) input.HandleKey(*passed, [](const widgets::WidgetPtr&) {});
  };
  for (std::size_t i = 0; i < server::kMaxChatRunes + 5; ++i) type(RuneKey(U'é'));
  EXPECT_EQ(utf8::Count(input.GetText()), server::kMaxChatRunes);
  type(NamedKey(widgets::KeyBackspace2));
  type(RuneKey(U'x'));
  EXPECT_EQ(utf8::Count(input.GetText()), server::kMaxChatRunes);
  EXPECT_EQ(input.GetText().back(), 'x') << "room made is room to type";
}

// ? and F1 show the help page in place of the game: the keys as bound, the screen's own keys
// and the chat commands; any key goes back. /help lists the commands in the log, unsent.
TEST_F(GameScreenTest, HelpPageAndHelpCommand) {
  Start(true);
  for (widgets::KeyEvent open : {RuneKey(U'?'), NamedKey(widgets::KeyF1)}) {
    SCOPED_TRACE(open.key);
    EXPECT_FALSE(Key(open));
    ASSERT_TRUE(gui->Game().HelpShown());
    EXPECT_EQ(app->GetRoot(), gui->Game().Root());
    widgets::MemoryScreen s(80, 24);
    widgets::Render(s, *app->GetRoot());
    const std::string text = s.Text();
    for (const char* want : {"Left, h, H", "Move Left", "Up, k, K", "Hard Drop", "z, Z", "Rotate CCW", "PgUp, PgDn",
                             "Escape", "/help", "/stats", "/cpu FILE", "Press any key"}) {
      EXPECT_THAT(text, HasSubstr(want));
    }
    EXPECT_FALSE(Key(RuneKey(U'k'))) << "the key that closes help does nothing else";
    EXPECT_FALSE(gui->Game().HelpShown());
    EXPECT_EQ(app->GetRoot(), gui->Game().Root());
  }
  gui->Game().SubmitChat("/help");
  for (const char* line : kChatCommandHelp) EXPECT_THAT(Log(), HasSubstr(line));
  EXPECT_THAT(Log(), Not(HasSubstr("Message not sent"))) << "/help is not chat";
}

TEST_F(GameScreenTest, ChatCommandsAndLogLines) {
  Start(true);
  gui->Game().SubmitChat("/versions");
  EXPECT_THAT(Log(), HasSubstr(std::string(" brikal version ") + kClientVersion));
  EXPECT_NE(Log().front(), '\n') << "the first message has no leading line break";
  gui->Game().SubmitChat(" /ping");
  EXPECT_THAT(Log(), HasSubstr("\n"));
  EXPECT_THAT(Log(), HasSubstr(" Message not sent - not currently connected to any game"));
  gui->Game().SubmitChat("/ping");
  gui->Game().SubmitChat("/stats");
  const std::string log = Log();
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
  EXPECT_THAT(s.Text(), HasSubstr("<bob> [#ff0000]red?"));
}

TEST_F(GameScreenTest, ChatLinesBecomeMessageEvents) {
  Start(true);
  StartGame({});
  gui->Game().SubmitChat(" /ping");
  EXPECT_THAT(Log(), Not(HasSubstr("Message not sent")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  while (auto c = sent->RecvUntil(deadline)) {
    if (const auto* m = wire::As<wire::GameCommandMessage>(**c)) {
      got = m->Message;
      break;
    }
  }
  EXPECT_EQ(got, " /ping");
}

TEST_F(GameScreenTest, CpuProfileStartsAndStops) {
  Start(true);
  const auto dir = std::filesystem::temp_directory_path() / ("brikal-cpu-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string a = (dir / "a.prof").string(), b = (dir / "b.prof").string();
  gui->Game().SubmitChat("/cpu " + a + "  ");
  EXPECT_THAT(Log(), HasSubstr("Started profiling CPU usage as " + a));
  EXPECT_TRUE(std::filesystem::exists(a));
  gui->Game().SubmitChat("/cpu " + b);
  EXPECT_THAT(Log(), HasSubstr("Stopped profiling CPU usage"));
  EXPECT_FALSE(std::filesystem::exists(b));
  std::filesystem::remove_all(dir);
}

TEST_F(GameScreenTest, LogScrollsByPageStep) {
  Start(true);
  for (int i = 0; i < 40; ++i) gui->LogMessage("line " + std::to_string(i));
  struct Case { int w, h, step; };
  // At scale 1, height 18 leaves 3 message rows (step 3) and height 28 leaves 10 (step 8).
  for (const Case& c : {Case{80, 18, 3}, Case{50, 28, 8}}) {
    SCOPED_TRACE(c.h);
    Resize(c.w, c.h);
    gui->Game().MessageLog().ScrollTo(20, 0);
    Key(NamedKey(widgets::KeyPgUp));
    EXPECT_EQ(gui->Game().MessageLog().GetScrollOffset().first, 20 - c.step);
    EXPECT_FALSE(gui->Game().MessageLog().TrackingEnd());
    Key(NamedKey(widgets::KeyPgDn));
    Key(NamedKey(widgets::KeyPgDn));
    EXPECT_EQ(gui->Game().MessageLog().GetScrollOffset().first, 20 + c.step);
  }
  gui->Game().MessageLog().ScrollTo(1, 0);
  Key(NamedKey(widgets::KeyPgUp));
  EXPECT_EQ(gui->Game().MessageLog().GetScrollOffset().first, 0);
  gui->Game().DrawMessages();
  EXPECT_TRUE(gui->Game().MessageLog().TrackingEnd()) << "a new message brings the end back into view";
}

TEST_F(GameScreenTest, MessageLogKeepsTheLatestThousandLines) {
  Start(true);
  for (int i = 0; i < 1500; ++i) gui->LogMessage("line " + std::to_string(i));
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') + 1, 1000);
  EXPECT_THAT(log, Not(HasSubstr(" line 499\n")));
  EXPECT_THAT(log, HasSubstr(" line 500\n"));
  EXPECT_THAT(log, HasSubstr(" line 1499"));
  gui->Game().DrawMessages();
  widgets::Render(*screen, *app->GetRoot());
  EXPECT_THAT(screen->Text(), HasSubstr(" line 1499"));
  Key(NamedKey(widgets::KeyPgUp));  // scrolling still works
  widgets::Render(*screen, *app->GetRoot());
  EXPECT_THAT(screen->Text(), Not(HasSubstr(" line 1499")));
}

TEST_F(GameScreenTest, OpponentsUpToCapacityLowestIdsFirst) {
  Start(true, 0, 55, 23);  // scale 1, capacity (55 - 2 - 9 - 10 - 6) / 14 = 2
  ASSERT_EQ(gui->Game().Figures().opponentCapacity, 2);
  StartGame({5, 3, 2, 4});
  gui->Game().RenderOpponents();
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
  EXPECT_THAT(DrawAlone(gui->Game().Opponents(), 80, 23)->Text(), HasSubstr("p5"));
}

// More opponents than fit: the screen says how many are not drawn, and O turns the list so
// that each is drawn in turn.
TEST_F(GameScreenTest, OpponentsNotDrawnAreCountedAndCycled) {
  Start(true, 0, 55, 23);  // capacity 2
  StartGame({5, 3, 2, 4});
  gui->Game().RenderOpponents();
  const std::vector<std::vector<std::string>> turns = {{"p2", "p3"}, {"p3", "p4"}, {"p4", "p5"}, {"p5", "p2"}};
  for (const auto& shown : turns) {
    SCOPED_TRACE(shown.front());
    const std::string text = DrawAlone(gui->Game().Opponents(), 80, 23)->Text();
    for (const char* name : {"p2", "p3", "p4", "p5"}) {
      const bool want = std::find(shown.begin(), shown.end(), name) != shown.end();
      EXPECT_EQ(text.find(name) != std::string::npos, want) << name;
    }
    EXPECT_THAT(Draw().Text(), HasSubstr("+2 more, O shows the next")) << "on the game screen, above the playfields";
    EXPECT_FALSE(Key(RuneKey(U'o')));
  }
  Resize(100, 23);  // capacity 5: all fit, nothing to say
  gui->Game().RenderOpponents();
  EXPECT_THAT(Draw().Text(), Not(HasSubstr("more")));
  EXPECT_THAT(Draw().Text(), HasSubstr("p5"));
}

TEST_F(GameScreenTest, PreviewEmptyWhileOver) {
  Start(true);
  auto g = StartGame({});
  gui->Game().RenderPlayer();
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
    mino::MatrixLock lock(*m);
    m->GameOver = true;
  }
  gui->Game().RenderPlayer();
  const auto over = DrawAlone(gui->Game().SidePanel(), 30, 20);
  EXPECT_EQ(pieceColours(*over), 0) << over->Text();
}

}  // namespace
}  // namespace brikal::client::screens_test
