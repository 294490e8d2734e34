// The settings file: its text read back as written, broken files, the command line winning,
// where it lives, and writing it whole.
#include "client/settings_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace brikal::client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

// A directory of its own for each test, removed after it.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brikal-settings-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in tmpl's own buffer, so tmpl must be writable
    // and dir can only be taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // An ofstream does not create directories, so the parents are made first; without them the write
  // would fail silently.
  void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path dir;
};

// The defaults plus eight bindings that differ in how their key is held: a named key with a
// modifier, a key counted on from KeyF1, control keys whose rune repeats the key code, characters
// with key 0 (one of them a space, one outside ASCII with two modifiers) and Backtab with Shift.
// The round-trip tests need each of them back field for field.
std::vector<Keybinding> Rebound() {
  std::vector<Keybinding> b = DefaultKeybindings();
  b.push_back({widgets::KeyLeft, 0, widgets::ModAlt, event::RotateCW});
  b.push_back({widgets::KeyF1 + 4, 0, 0, event::SoftDrop});
  b.push_back({widgets::KeyCtrlC, widgets::KeyCtrlC, 0, event::HardDrop});  // as the editor captures it
  b.push_back({widgets::KeyEnter, widgets::KeyEnter, widgets::ModShift, event::HardDrop});
  b.push_back({0, U' ', 0, event::HardDrop});
  b.push_back({0, U'é', widgets::ModCtrl | widgets::ModAlt, event::MoveLeft});
  b.push_back({widgets::KeyBackspace2, widgets::KeyBackspace2, 0, event::MoveRight});
  b.push_back({widgets::KeyBacktab, 0, widgets::ModShift, event::MoveRight});
  return b;
}

TEST_F(SettingsFileTest, TextReadsBackAsWritten) {
  const SavedSettings s{"Zoe", "example.org:1984", Rebound()};
  const std::string text = FormatSettings(s);
  EXPECT_THAT(text, HasSubstr("\nname = Zoe\n"));
  EXPECT_THAT(text, HasSubstr("\nbind = move-left Left\n"));
  EXPECT_THAT(text, HasSubstr("\nbind = rotate-cw Alt+Left\n"));
  EXPECT_THAT(text, HasSubstr("\nbind = hard-drop Ctrl+C\n"));
  const ParsedSettings back = ParseSettings(text);
  EXPECT_THAT(back.problems, IsEmpty());
  EXPECT_EQ(back.settings, s);
  // Unset values must read back as unset: a name written out as empty text would come back as a
  // problem or as a value nobody chose.
  EXPECT_EQ(ParseSettings(FormatSettings({})).settings, SavedSettings{});

  // A character captured from its key reads back as that character, which the same keys press.
  const SavedSettings captured{std::nullopt, std::nullopt,
                               std::vector<Keybinding>{{widgets::KeyRune, U'q', widgets::ModAlt, event::MoveLeft}}};
  // A character read from text has key 0, as the "move-left a" case further down shows, while this
  // one was captured with KeyRune. The check therefore asks which keys the binding matches instead
  // of comparing it with ==.
  const auto read = ParseSettings(FormatSettings(captured)).settings.keybindings;
  // An ASSERT, because the lines below dereference the optional and take front().
  ASSERT_TRUE(read && read->size() == 1);
  EXPECT_TRUE(read->front().Matches(widgets::KeyRune, U'q', widgets::ModAlt));
  // Without this, a reader that dropped the Alt would still pass if it matched any modifiers.
  EXPECT_FALSE(read->front().Matches(widgets::KeyRune, U'q', 0));
  EXPECT_EQ(read->front().a, event::MoveLeft);
}

// Each SettingsFile on the same path plays one run of the client, so a value can reach the next
// object only through the file.
TEST_F(SettingsFileTest, SavedFileLoadsInTheNextRun) {
  // Neither "config" nor "brikal" exists yet, so the first save also has to create the
  // directories.
  const fs::path path = dir / "config" / "brikal" / "settings";
  SettingsFile file(path.string());
  EXPECT_THAT(file.Load(), IsEmpty()) << "no file yet is no problem";
  ASSERT_TRUE(file.SaveName("Zoe").ok());
  // The second save must carry the name from the first, since the file is written whole each time.
  ASSERT_TRUE(file.SaveKeybindings(Rebound()).ok());
  SettingsFile next(path.string());
  EXPECT_THAT(next.Load(), IsEmpty());
  EXPECT_EQ(next.Values(), (SavedSettings{"Zoe", std::nullopt, Rebound()}));
  // The server is saved after a Load, so the name and bindings that were read have to be written
  // out again with it.
  ASSERT_TRUE(next.SaveServer("/run/brikal.sock").ok());
  SettingsFile third(path.string());
  EXPECT_THAT(third.Load(), IsEmpty());
  EXPECT_EQ(third.Values(), (SavedSettings{"Zoe", "/run/brikal.sock", Rebound()}));
  // Written whole through a file beside it: nothing else is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ElementsAre("settings"));
  // A place that cannot be written is an error to tell, not a crash.
  WriteText(dir / "file", "x");
  // "file" is a regular file, so no directory can be made below it. This fails whatever the user's
  // permissions, even for root.
  SettingsFile blocked((dir / "file" / "brikal" / "settings").string());
  const Status saved = blocked.SaveName("Zoe");
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error().message, HasSubstr("failed to save settings"));
  // Keeping nothing: a file without a path reads nothing and writes nothing.
  SettingsFile none;
  EXPECT_TRUE(none.SaveName("Zoe").ok());
  EXPECT_THAT(none.Load(), IsEmpty());
}

TEST_F(SettingsFileTest, BrokenFileIsToldAndWhatReadsIsKept) {
  struct Case {
    const char* name;
    // A std::string, because the third case holds a NUL byte and needs its explicit length of 7.
    // The four bytes before its "=" are the setting's name, and each is shown as one U+FFFD.
    std::string text;
    std::vector<std::string> problems;
    SavedSettings want;
  } cases[] = {
      {"lines it cannot read",
       "# comment\n\nname = Ann\ncolour = red\nbind = fly Up\nbind = hard-drop Hyper+Q\nno equals here\nserver =\n",
       {"line 4: unknown setting \"colour\"", "line 5: unknown action \"fly\"", "line 6: unknown key \"Hyper+Q\"",
        "line 7: not \"setting = value\": \"no equals here\"", "line 8: empty server"},
       {"Ann", std::nullopt, std::nullopt}},
      {"bindings that read replace the defaults", "bind = move-left a\r\nbind = move-left any key\n",
       {"line 2: unknown key \"any key\""},
       {std::nullopt, std::nullopt, std::vector<Keybinding>{{0, U'a', 0, event::MoveLeft}}}},
      {"not text at all", std::string("\xff\xfe\0\x01=\x02\n", 7), {"line 1: unknown setting \"\uFFFD\uFFFD\uFFFD\uFFFD\""}, {}},
      {"the last of a repeated value", "name = A\nname = B\n", {}, {"B", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedSettings p = ParseSettings(c.text);
    // Compared as whole lists, so an extra problem or a different order fails as well.
    EXPECT_EQ(p.problems, c.problems);
    EXPECT_EQ(p.settings, c.want);
  }
  // Files that are not settings files: told, never read.
  const fs::path big = dir / "big";
  // 70 KiB is over the 64 KiB limit. The content would pass as one long comment, so the problem
  // can only come from the size.
  WriteText(big, std::string(70 * 1024, '#'));
  SettingsFile bigFile(big.string());
  EXPECT_THAT(bigFile.Load(), ElementsAre("larger than 64 KiB, not read"));
  SettingsFile directory(dir.string());
  EXPECT_THAT(directory.Load(), ElementsAre("not a regular file"));
  // A plain open of a FIFO for reading waits for a writer, and there is none here: a Load that did
  // so would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  SettingsFile fifo((dir / "fifo").string());
  EXPECT_THAT(fifo.Load(), ElementsAre("not a regular file"));
  EXPECT_EQ(fifo.Values(), SavedSettings{});
}

TEST_F(SettingsFileTest, OptionsWinOverTheFile) {
  const SavedSettings saved{"FromFile", "file.example:1984", std::nullopt};
  struct Case {
    const char* name;
    // An option that was not given is an empty nick or connect, or a server equal to
    // DefaultServer(). With -connect given, the saved server is not applied either, though the
    // saved name still is.
    Options given;
    std::string nick, server, connect;
  } cases[] = {
      {"nothing given", Options{.server = DefaultServer()}, "FromFile", "file.example:1984", ""},
      {"-nick", Options{.nick = "Given", .server = DefaultServer()}, "Given", "file.example:1984", ""},
      {"-server", Options{.server = "given.example"}, "FromFile", "given.example", ""},
      {"-connect", Options{.connect = "c.example", .server = DefaultServer()}, "FromFile", DefaultServer(), "c.example"},
  };
  // Not const: ApplySavedSettings fills in c.given in place.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplySavedSettings(saved, c.given);
    EXPECT_EQ(c.given.nick, c.nick);
    EXPECT_EQ(c.given.server, c.server);
    EXPECT_EQ(c.given.connect, c.connect);
  }
  // With nothing saved and nothing given, the options stay as they were.
  Options none{.server = DefaultServer()};
  ApplySavedSettings({}, none);
  EXPECT_EQ(none.nick, "");
  EXPECT_EQ(none.server, DefaultServer());
}

// The order of choice is BRIKAL_HOSTED, then XDG_CONFIG_HOME, then HOME with ".config" added. A
// relative XDG_CONFIG_HOME is passed over for HOME, and with no usable directory the path is
// empty, which a SettingsFile takes as keeping nothing.
TEST_F(SettingsFileTest, WhereTheFileLives) {
  struct Env {
    // In all three variables nullptr means unset, which is not the same as set to "".
    const char* hosted;
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {nullptr, "/x/config", "/home/a", "/x/config/brikal/settings"},
      {nullptr, nullptr, "/home/a", "/home/a/.config/brikal/settings"},
      {nullptr, "relative", "/home/a", "/home/a/.config/brikal/settings"},
      {nullptr, nullptr, nullptr, ""},
      {"1", "/x/config", "/home/a", ""},  // a hosted session keeps nothing
  };
  auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
  const char* saved[3] = {std::getenv("BRIKAL_HOSTED"), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")};
  // setenv and unsetenv may invalidate what getenv returned, so the texts are copied before the
  // loop. After it, the saved pointers only tell whether a variable was set at all, so that an
  // unset one is unset again and not left empty.
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  for (const Env& e : cases) {
    set("BRIKAL_HOSTED", e.hosted);
    set("XDG_CONFIG_HOME", e.xdg);
    set("HOME", e.home);
    // An EXPECT does not leave the test, so the environment below is restored even after a
    // mismatch.
    EXPECT_EQ(SettingsPath(), e.want);
  }
  set("BRIKAL_HOSTED", saved[0] ? keep[0].c_str() : nullptr);
  set("XDG_CONFIG_HOME", saved[1] ? keep[1].c_str() : nullptr);
  set("HOME", saved[2] ? keep[2].c_str() : nullptr);
}

}  // namespace
}  // namespace brikal::client
