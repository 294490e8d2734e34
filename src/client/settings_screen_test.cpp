// The settings screen: the keybinding editor's capture and the player settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/screens_test_fixture.h"

namespace brikal::client::screens_test {
namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class SettingsScreenTest : public ScreensTest {};

TEST_F(SettingsScreenTest, KeybindingCapture) {
  Start(false);
  gui->ShowSettings(MenuGameSettings);
  EXPECT_EQ(app->GetFocus(), gui->Settings().SetButton(0));
  EXPECT_EQ(Focused(Draw()), "Set");
  // Shift+Tab on the first row stays there instead of wrapping to Save.
  EXPECT_FALSE(Key(NamedKey(widgets::KeyBacktab)));
  EXPECT_EQ(gui->Settings().SelectedRow(), 0);
  for (int i = 0; i < 5; ++i) Key(NamedKey(widgets::KeyTab));  // "Hard Drop"
  EXPECT_FALSE(Key(NamedKey(widgets::KeyEnter)));
  EXPECT_TRUE(gui->Settings().Capturing());
  EXPECT_FALSE(Key(RuneKey(U'z')));
  EXPECT_FALSE(gui->Settings().Capturing());
  // The capture returns to the button it started from, so another key can be added with Enter
  // alone.
  EXPECT_EQ(app->GetFocus(), gui->Settings().SetButton(5));
  // A captured character is held with KeyRune and its rune, and goes to the end of the list.
  EXPECT_EQ(gui->Settings().WorkingKeybindings().back(), (Keybinding{widgets::KeyRune, U'z', 0, event::HardDrop}));
  EXPECT_EQ(gui->Keybindings(), DefaultKeybindings()) << "nothing changes before Save";
  // Escape at the prompt changes nothing; Ctrl+C becomes a binding.
  Key(NamedKey(widgets::KeyEnter));
  Key(NamedKey(widgets::KeyEscape));
  // Still the 16 of the defaults: z was taken from Rotate CCW and added to Hard Drop, and Escape
  // added nothing.
  EXPECT_EQ(gui->Settings().WorkingKeybindings().size(), 16u);
  Key(NamedKey(widgets::KeyEnter));
  EXPECT_FALSE(Key(NamedKey(widgets::KeyCtrlC)));
  EXPECT_EQ(gui->Settings().WorkingKeybindings().back().k, widgets::KeyCtrlC);
  // From row 5 only two of the five Tabs move, to Cancel and to Save; the others stay on row 7.
  for (int i = 0; i < 5; ++i) Key(NamedKey(widgets::KeyTab));
  EXPECT_EQ(gui->Settings().SelectedRow(), 7);
  Key(NamedKey(widgets::KeyEnter));  // "Save"
  EXPECT_EQ(gui->Where(), MenuSettings);
  // The 16 from before and Ctrl+C.
  EXPECT_EQ(gui->Keybindings().size(), 17u);
  // z was added last of 16, at index 15, and Ctrl+C came after it at 16.
  EXPECT_EQ(FindBinding(gui->Keybindings(), widgets::KeyRune, U'z', 0), 15);
  // Capturing z takes only the small letter; Z still rotates.
  EXPECT_EQ(gui->Keybindings()[static_cast<std::size_t>(FindBinding(gui->Keybindings(), widgets::KeyRune, U'Z', 0))].a,
            event::RotateCCW);
}

// The editor lists each action's keys as the working copy has them and says what a capture
// changed.
TEST_F(SettingsScreenTest, EditorShowsKeysAndConfirmsEachChange) {
  Start(false);
  gui->ShowSettings(MenuGameSettings);
  std::string text = Draw().Text();
  // Labels fill 11 cells, so "Rotate CCW" is followed by one blank and "Move Left" by two.
  EXPECT_THAT(text, HasSubstr("Rotate CCW z, Z"));
  EXPECT_THAT(text, HasSubstr("Move Left  Left, h, H"));
  EXPECT_THAT(text, HasSubstr("Hard Drop  Up, k, K"));
  for (int i = 0; i < 5; ++i) Key(NamedKey(widgets::KeyTab));  // "Hard Drop"
  Key(NamedKey(widgets::KeyEnter));
  Key(RuneKey(U'z'));
  EXPECT_EQ(gui->Settings().Confirmation(), "Hard Drop: z added (was Rotate CCW)");
  text = Draw().Text();
  // The whole confirmation is 35 characters, one more than the 34 cells a row is laid out for, so
  // only its beginning is looked for on the screen.
  EXPECT_THAT(text, HasSubstr("Hard Drop: z added (was Rotate"));
  // The blank after Z shows that no other key follows, so z is gone from this row.
  EXPECT_THAT(text, HasSubstr("Rotate CCW Z "));
  EXPECT_THAT(text, HasSubstr("Hard Drop  Up, k, K, z"));
  Key(NamedKey(widgets::KeyEnter));
  Key(NamedKey(widgets::KeyEscape));
  EXPECT_EQ(gui->Settings().Confirmation(), "Hard Drop: unchanged");
  // More keys than the row holds: the first ones, and how many more.
  for (char32_t c : std::u32string(U"abcdefg")) {
    Key(NamedKey(widgets::KeyEnter));
    Key(RuneKey(c));
  }
  // Eleven keys are bound and 17 cells are there for them. "Up, k, K, z, +7" takes 15; naming one
  // more, as in "Up, k, K, z, a, +6", would take 18.
  EXPECT_THAT(Draw().Text(), HasSubstr("Hard Drop  Up, k, K, z, +7    Set"));
  // Opening again copies the client's bindings afresh, so the captures that were never saved are
  // dropped.
  gui->ShowSettings(MenuGameSettings);  // opened again: the client's keys, nothing confirmed
  EXPECT_EQ(gui->Settings().Confirmation(), "");
  EXPECT_THAT(Draw().Text(), HasSubstr("Hard Drop  Up, k, K "));
}

// At 34 x 12 the gaps and the header give way: every action, Cancel and Save show, and the
// selection is on screen wherever Tab takes it.
TEST_F(SettingsScreenTest, EditorFitsSmallTerminal) {
  Start(false, 0, 34, 12);
  gui->ShowSettings(MenuGameSettings);
  const std::string text = Draw().Text();
  for (const BindableAction& a : kBindableActions) EXPECT_THAT(text, HasSubstr(a.label));
  EXPECT_THAT(text, HasSubstr("Cancel"));
  EXPECT_THAT(text, HasSubstr("Save"));
  // Seven Tabs lead from row 0 to Save on row 7, the last stop.
  for (int i = 0; i < 7; ++i) Key(NamedKey(widgets::KeyTab));
  EXPECT_EQ(Focused(Draw()), "Save");
  // One row too few, and below one column too few. At 34 by 8 the six actions and the buttons take
  // seven rows, which leaves one for the hint.
  Resize(34, 7);
  EXPECT_THAT(Draw().Text(), HasSubstr("Terminal too small: 34×8 needed"));
  Resize(33, 12);
  EXPECT_THAT(Draw().Text(), HasSubstr("Terminal too small: 34×8 needed"));
  Resize(34, 8);
  // The selection outlasts the sizes at which only the notice was shown.
  EXPECT_EQ(Focused(Draw()), "Save");
}

// Save writes the settings file; the next run's screens start from it.
TEST_F(SettingsScreenTest, SaveKeepsSettingsForTheNextRun) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "brikal-screens-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string path = tmpl + "/brikal/settings";
  // Set before Start, because the screens take their first values from it. Without a path, Save
  // would write nothing.
  shared.settings = SettingsFile(path);
  Start(false);
  gui->ShowSettings(MenuGameSettings);
  for (int i = 0; i < 5; ++i) Key(NamedKey(widgets::KeyTab));  // "Hard Drop"
  Key(NamedKey(widgets::KeyEnter));
  Key(RuneKey(U'z'));
  // Moves on to Cancel, so Escape is pressed in the editor and not at the prompt.
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyEscape));  // leaving without Save writes nothing
  EXPECT_FALSE(std::filesystem::exists(path));
  gui->ShowSettings(MenuPlayerSettings);
  gui->Settings().NameForm().GetField(0)->SetText("Zoe");
  // The buttons are numbered as the form adds them: 0 is Cancel and 1 is Save.
  gui->Settings().NameForm().GetButton(1)->Select();  // Save
  gui->ShowSettings(MenuGameSettings);
  // The capture is done over again, since Escape threw the first one away with the working copy.
  for (int i = 0; i < 5; ++i) Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyEnter));
  Key(RuneKey(U'z'));
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyTab));
  Key(NamedKey(widgets::KeyEnter));  // "Save"
  // Ends the first run. The bindings of the screens started below can come only from the file.
  gui.reset();

  // Read by a new object, so the check covers what is on disk and not what shared.settings still
  // holds.
  SettingsFile next(path);
  EXPECT_THAT(next.Load(), ::testing::IsEmpty());
  EXPECT_EQ(next.Values().name, "Zoe");
  shared.settings = next;
  Start(false);
  EXPECT_EQ(gui->Keybindings(), *next.Values().keybindings);
  // The list must also keep its meaning: z now drops the piece and no longer rotates it.
  EXPECT_EQ(gui->Keybindings()[static_cast<std::size_t>(FindBinding(gui->Keybindings(), widgets::KeyRune, U'z', 0))].a,
            event::HardDrop);
  gui->ShowSettings(MenuGameSettings);
  EXPECT_THAT(Draw().Text(), HasSubstr("Hard Drop  Up, k, K, z"));
  std::filesystem::remove_all(tmpl);
}

TEST_F(SettingsScreenTest, PlayerSettingsSaveAndCancel) {
  Start(false);
  gui->ShowSettings(MenuPlayerSettings);
  EXPECT_EQ(app->GetRoot(), gui->Settings().PlayerRoot());
  gui->Settings().NameForm().GetField(0)->SetText("new name");
  gui->Settings().NameForm().GetButton(0)->Select();  // Cancel
  EXPECT_EQ(shared.PlayerName(), "Anonymous");
  gui->ShowSettings(MenuPlayerSettings);
  // The name cancelled above must not come back here: opening the page sets the pending name to
  // the current one, and Save then finds nothing to change.
  gui->Settings().NameForm().GetButton(1)->Select();  // Save without typing
  EXPECT_EQ(shared.PlayerName(), "Anonymous");
  gui->ShowSettings(MenuPlayerSettings);
  gui->Settings().NameForm().GetField(0)->SetText("Zoë Q");
  gui->Settings().NameForm().GetButton(1)->Select();
  // Cleaning drops both the ë and the blank.
  EXPECT_EQ(shared.PlayerName(), "ZoQ");
  EXPECT_EQ(gui->Where(), MenuSettings);
}

}  // namespace
}  // namespace brikal::client::screens_test
