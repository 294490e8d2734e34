// The game browser and the new-game form: keys, the list and its scrolling, the limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/chat_command.h"
#include "client/screens_test_fixture.h"

namespace brikal::client::screens_test {
namespace {

// Drives the browser through the whole GUI, one key at a time, and checks the drawn screen, the
// focus and the requests left in shared.join. Start has to come first in each of these tests, as
// it sets up the GUI they use. Games are put in with SetGames and the browser is opened without a
// refresh, so no listing is fetched. Key gives back a value when the key is meant for the focused
// widget and nothing when the screen has used it. The last two tests call the address and status
// text functions directly, without a GUI.
class BrowserScreenTest : public ScreensTest {};

TEST_F(BrowserScreenTest, BrowserKeys) {
  Start(false);
  // The IDs are one more than the places in the list, so a join by index would show up as a wrong
  // ID.
  gui->Browser().SetGames({{1, "a", 0, 0, 0}, {2, "b", 0, 0, 0}, {3, "c", 0, 0, 0}});
  gui->ShowBrowser(false);
  // Each key in turn moves the selection, drawn highlighted in the list.
  struct Step { const char* what; KeyEvent key; int selected; };
  // Each step starts from the selection the last one left: 0, 1, 2, still 2 at the end of the
  // list, then back to 1. The capital K shows that case does not matter.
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
    // The space after the name is the padding of its column, so the whole name is matched.
    EXPECT_THAT(Focused(Draw()), StartsWith(std::string(names[step.selected]) + " "));
  }
  EXPECT_FALSE(Key(NamedKey(widgets::KeyTab)));
  EXPECT_EQ(Focused(Draw()), "New Game");
  EXPECT_TRUE(Key(RuneKey(U'j'))) << "characters reach the focused button";
  // On a button Down is used up but leaves the selection at 1, which the Enter below relies on.
  EXPECT_FALSE(Key(NamedKey(widgets::KeyDown)));
  EXPECT_EQ(gui->Browser().SelectedGame(), 1);
  EXPECT_FALSE(Key(NamedKey(widgets::KeyBacktab)));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  auto join = shared.join.TryRecv();
  ASSERT_TRUE(join);
  // Index 1 is the game "b" with ID 2.
  EXPECT_EQ(join->gameID, 2);

  // New-game form: Tab to "Start" hands the three texts over with -2.
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_EQ(gui->Where(), MenuNewGame);
  EXPECT_EQ(app->GetFocus(), gui->Browser().NameField());
  // Four Tabs already lead from the name over the two limits and Cancel to Start; the two extra
  // ones check that Tab stops there.
  for (int i = 0; i < 6; ++i) Key(NamedKey(widgets::KeyTab));
  EXPECT_EQ(app->GetFocus(), gui->Browser().StartButton());
  EXPECT_EQ(Focused(Draw()), "Start");
  Key(NamedKey(widgets::KeyEnter));
  join = shared.join.TryRecv();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->gameID, kJoinNewGame);
  EXPECT_EQ(join->name, "brikal");
  EXPECT_EQ(join->maxPlayers, "0");
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_EQ(gui->Where(), MenuBrowser);
  // Coming back from the form opens the list anew, so the selection of 1 is gone.
  EXPECT_EQ(gui->Browser().SelectedGame(), 0);
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEscape)));
  EXPECT_EQ(gui->Where(), MenuMain);
  EXPECT_EQ(app->GetRoot(), gui->Title().TitleRoot());
}

TEST_F(BrowserScreenTest, LimitFieldsTakeThreeDigits) {
  Start(false);
  const FieldPtr& field = gui->Browser().MaxPlayersField();
  app->SetFocus(field);
  // The form starts this field at "0", which would take one of the three bytes allowed.
  field->SetText("");
  // The letter is refused without stopping what follows, and 4 and 5 no longer fit after "123".
  for (char32_t c : std::u32string(U"1a2345")) field->HandleKey(RuneKey(c), [](widgets::WidgetPtr) {});
  EXPECT_EQ(field->GetText(), "123");
  EXPECT_THAT(DrawAlone(*field, 10, 1)->Row(0), HasSubstr("123"));
}

TEST_F(BrowserScreenTest, GameList) {
  Start(false);
  gui->ShowBrowser(false);
  gui->Browser().SetGames({{1, "No speed limit", 0, 0, 0}, {5, "mine", 2, 8, 0}});
  gui->Browser().SelectGame(1);
  auto view = std::make_shared<widgets::TextView>(widgets::TextView::ListViewKind());
  view->SetText(gui->Browser().GameList().GetText());
  // 34 columns hold the 32 inner cells and the two borders. The list takes 14 lines: the games
  // start at row 3 below the heading and divider, ten entries reach row 12, and the bottom line is
  // row 13.
  widgets::MemoryScreen s(34, 16);
  widgets::Render(s, *view);
  EXPECT_EQ(s.Row(0), "┌────────────────────────────────┐");
  EXPECT_EQ(s.Row(1), "│Game                     Players│");
  EXPECT_EQ(s.Row(3), "│No speed limit                 0│");
  EXPECT_EQ(s.Row(4), "│mine                         2/8│");
  EXPECT_EQ(s.Row(5), "│                                │");
  EXPECT_EQ(s.Row(12), "│                                │");
  EXPECT_EQ(s.Row(13), "└────────────────────────────────┘");
  // Column 1 is the first cell inside the border; row 4 is the second game, the one selected
  // above.
  EXPECT_EQ(s.At(1, 4).bg, 0xFFFFFFu) << "the selected game is highlighted";
  EXPECT_NE(s.At(1, 3).bg, 0xFFFFFFu);
  Key(NamedKey(widgets::KeyTab));  // to "New Game"
  // Checked twice: in the text, where the colour tag must be absent, and in the drawn cells.
  EXPECT_THAT(gui->Browser().GameList().GetText(), Not(HasSubstr("[#000000:#FFFFFF]")));
  EXPECT_FALSE(HasColour(*DrawAlone(gui->Browser().GameList(), 34, 16), 0xFFFFFFu)) << "no game is highlighted";
}

// The browser keeps the selected game in view, at the full frame and on a short terminal.
TEST_F(BrowserScreenTest, GameListScrollsToTheSelection) {
  struct Case { int w, h; std::size_t shown; };
  // The counts follow from the height: 9 entries, four frame lines, the status and the buttons
  // make 15 lines, and 6 entries make 12 in the same way. At 24 lines the list has its full ten.
  for (const Case& c : {Case{80, 24, 10}, Case{40, 15, 9}, Case{40, 12, 6}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Start(false, 0, c.w, c.h);
    std::vector<wire::ListedGame> games;
    for (int i = 0; i < 12; ++i) games.push_back({i + 1, "game " + std::to_string(i + 1), 0, 0, 0});
    gui->Browser().SetGames(games);
    gui->ShowBrowser(false);
    // Eleven steps take the selection from the first of the 12 games to the last.
    for (int i = 0; i < 11; ++i) Key(NamedKey(widgets::KeyDown));
    widgets::Render(*screen, *app->GetRoot());
    const std::string text = screen->Text();
    EXPECT_THAT(text, HasSubstr("game 12")) << text;
    // The trailing space keeps "game 1" from matching "game 10" to "game 12"; the counting loop
    // below needs it for the same reason.
    EXPECT_THAT(text, Not(HasSubstr("game 1 "))) << "scrolled past the first";
    std::size_t shown = 0;
    for (int i = 1; i <= 12; ++i) shown += text.find("game " + std::to_string(i) + " ") != std::string::npos;
    EXPECT_EQ(shown, c.shown);
    for (int i = 0; i < 11; ++i) Key(NamedKey(widgets::KeyUp));
    widgets::Render(*screen, *app->GetRoot());
    EXPECT_THAT(screen->Text(), HasSubstr("game 1 ")) << "and back to the top";
    // The GUI of this size is taken down before the next round starts another.
    gui.reset();
  }
}

// Join by IP: a form of host and port; what is wrong is said on it, a good address becomes
// the client's server (the footer names it) and a game with room there is joined; Cancel and
// Escape go back to the list.
TEST_F(BrowserScreenTest, JoinByIP) {
  Start(false);
  gui->ShowBrowser(false);
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyTab));
  EXPECT_EQ(Focused(Draw()), "Join by IP");
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_EQ(gui->Where(), MenuJoinAddress);
  EXPECT_EQ(app->GetFocus(), gui->Browser().HostField());
  EXPECT_THAT(Draw().Text(), HasSubstr("Join by IP"));
  EXPECT_THAT(Draw().Text(), Not(HasSubstr("not yet implemented")));
  // Key only reports that the character is passed on and does not type it, so the host is still
  // empty at the Enter below.
  EXPECT_TRUE(Key(RuneKey(U'x'))) << "characters reach the focused field";

  Key(NamedKey(widgets::KeyEnter));
  EXPECT_THAT(Draw().Text(), HasSubstr("Give a host name or address"));
  gui->Browser().HostField()->SetText("127.0.0.1");
  gui->Browser().PortField()->SetText("0");
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_THAT(Draw().Text(), HasSubstr("The port is a number, 1 to 65535"));
  // Neither of the two refused attempts has left a request behind.
  EXPECT_FALSE(shared.join.TryRecv());

  gui->Browser().PortField()->SetText("4000");
  // The failed attempts left the focus on the host, so one Tab reaches the port and two more pass
  // Cancel to Join.
  Key(NamedKey(widgets::KeyTab));
  EXPECT_EQ(app->GetFocus(), gui->Browser().PortField());
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyTab));
  EXPECT_EQ(Focused(Draw()), "Join");
  Key(NamedKey(widgets::KeyEnter));
  auto join = shared.join.TryRecv();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->gameID, 0) << "any game with room, as -connect joins";
  EXPECT_EQ(join->address, "127.0.0.1:4000");
  EXPECT_EQ(shared.connect, "127.0.0.1:4000");
  // The form is still showing after the join was sent, but the earlier error has been cleared.
  EXPECT_THAT(Draw().Text(), Not(HasSubstr("The port is")));
  EXPECT_THAT(Draw().Text(), HasSubstr(std::string(" 127.0.0.1:4000            v") + kClientVersion));

  Key(NamedKey(widgets::KeyBacktab));
  EXPECT_EQ(Focused(Draw()), "Cancel");
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_EQ(gui->Where(), MenuBrowser);
  // Cancel goes back without sending a second request.
  EXPECT_FALSE(shared.join.TryRecv());
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_EQ(gui->Where(), MenuJoinAddress);
  Key(NamedKey(widgets::KeyEscape));
  EXPECT_EQ(gui->Where(), MenuBrowser);
}

// The address rule every address is read by: a slash is a socket path, a colon host and port,
// anything else a host on the default port; a bare IPv6 address gets its brackets.
TEST(JoinAddress, TheAddressRule) {
  // The default port appears in the result only for IPv6 addresses, bare or bracketed; a plain
  // host or a path comes back without one. Spaces around either text are dropped.
  const struct {
    const char* host;
    const char* port;
    std::string address;  // empty: an error
    std::string error;
  } cases[] = {
      {"games.example.org", "", "games.example.org", ""},
      {"  games.example.org ", " 4000 ", "games.example.org:4000", ""},
      {"192.0.2.7", "1984", "192.0.2.7:1984", ""},
      {"games.example.org:4000", "", "games.example.org:4000", ""},
      {"::1", "", "[::1]:1984", ""},
      {"2001:db8::7", "4000", "[2001:db8::7]:4000", ""},
      {"[2001:db8::7]", "4000", "[2001:db8::7]:4000", ""},
      {"[::1]", "", "[::1]:1984", ""},
      {"/run/brikal.sock", "", "/run/brikal.sock", ""},
      {"C:\\games\\g.sock", "", "C:\\games\\g.sock", ""},
      {"", "4000", "", "Give a host name or address"},
      {"   ", "", "", "Give a host name or address"},
      {"/run/brikal.sock", "4000", "", "A socket path takes no port"},
      {"games.example.org", "0", "", "The port is a number, 1 to 65535"},
      {"games.example.org", "70000", "", "The port is a number, 1 to 65535"},
      {"games.example.org:4000", "5000", "", "The host names a port already"},
      {"games.example.org:x", "", "", "No port in \"games.example.org:x\": 1 to 65535 after the colon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.port);
    const auto got = JoinAddress(c.host, c.port);
    // An empty address marks a case that must fail. The ASSERTs end the test at the first wrong
    // outcome, before an error is read from a success or a value from a failure.
    if (c.address.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got.value(), c.address);
    }
  }
}

// Zero is included because it takes the plural too; only exactly one drops the "s".
TEST(FoundGamesText, PluralUnlessOne) {
  EXPECT_EQ(FoundGamesText(3), "Found 3 games");
  EXPECT_EQ(FoundGamesText(1), "Found 1 game");
  EXPECT_EQ(FoundGamesText(0), "Found 0 games");
}

}  // namespace
}  // namespace brikal::client::screens_test
