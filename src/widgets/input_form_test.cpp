// Input field editing and filters, forms, buttons and modal dialogs.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "widgets/button.h"
#include "widgets/form.h"
#include "widgets/input_field.h"
#include "widgets/modal.h"
#include "widgets/test_support.h"

namespace brikal::widgets {
namespace {

using Rows = std::vector<std::string>;

// Drives the field directly, with no application and an empty focus function. The result of
// HandleKey is dropped, so a character the field refuses leaves no trace here and shows up only in
// the text checked afterwards.
void Type(InputField& f, std::u32string_view keys) {
  for (char32_t r : keys) f.HandleKey(RuneKey(r), FocusFn{});
}

// Accepts a change only while the text is shorter than 4 bytes and the key is a digit.
bool ThreeDigits(std::string_view text, char32_t typed) {
  // The text passed in is the one the key would produce, not the one before it: "123" has 3 bytes
  // and passes, "1234" has 4 and is refused. The limit counts bytes, which equals characters for
  // digits.
  return text.size() < 4 && typed >= U'0' && typed <= U'9';
}

TEST(InputField, ThreeDigitFilter) {
  InputField f;
  f.SetLabel("Limit ");
  f.SetFieldWidth(3);
  f.SetAcceptanceFunc(ThreeDigits);
  std::vector<std::string> changes;
  // Six keys are typed but three changes are recorded, so a refused key must not call the changed
  // function.
  f.SetChangedFunc([&](const std::string& t) { changes.push_back(t); });
  Type(f, U"1a2-34");
  EXPECT_EQ(f.GetText(), "123");
  EXPECT_EQ(changes, (std::vector<std::string>{"1", "12", "123"}));
  // The label takes 6 cells and the field 3, which leaves 3 blank cells of the 12.
  EXPECT_EQ(testing::Draw(f, 12, 1), (Rows{"Limit 123   "}));
  // Backspace shortens the text to "12", so "129" is again within the limit. A full field has to
  // stay editable.
  f.HandleKey(NamedKey(KeyBackspace2), FocusFn{});
  Type(f, U"9");
  EXPECT_EQ(f.GetText(), "129");
}

TEST(InputField, EditingKeys) {
  // Each case starts from "hello" with the cursor at 5. In the first, two Left keys move it to 3,
  // X goes in there and the cursor ends after it at 4.
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    std::string want;
    // Counted in characters, not bytes: in "helléo" the cursor after é is at 5, while its byte
    // offset would be 6.
    std::size_t cursor;
  } cases[] = {
      {"insert in the middle", {NamedKey(KeyLeft), NamedKey(KeyLeft), RuneKey(U'X')}, "helXlo", 4},
      {"home and delete", {NamedKey(KeyHome), NamedKey(KeyDelete)}, "ello", 0},
      {"ctrl+a and ctrl+d", {NamedKey(KeyCtrlA, ModCtrl), NamedKey(KeyCtrlD, ModCtrl)}, "ello", 0},
      {"backspace both codes", {NamedKey(KeyBackspace2), NamedKey(KeyBackspace)}, "hel", 3},
      {"backspace at start", {NamedKey(KeyHome), NamedKey(KeyBackspace2)}, "hello", 0},
      {"kill to end", {NamedKey(KeyLeft), NamedKey(KeyLeft), NamedKey(KeyCtrlK, ModCtrl)}, "hel", 3},
      {"clear to start", {NamedKey(KeyLeft), NamedKey(KeyCtrlU, ModCtrl)}, "o", 0},
      {"delete word", {RuneKey(U' '), RuneKey(U'w'), NamedKey(KeyCtrlW, ModCtrl)}, "hello ", 6},
      {"right stops at end", {NamedKey(KeyRight), NamedKey(KeyEnd), RuneKey(U'!')}, "hello!", 6},
      {"non-ascii", {NamedKey(KeyLeft), RuneKey(U'é')}, "helléo", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new field for each case, so that no text or cursor position leaks into the next one.
    InputField f;
    f.SetText("hello");
    EXPECT_EQ(f.CursorPosition(), 5u);
    for (const KeyEvent& k : c.keys) f.HandleKey(k, FocusFn{});
    EXPECT_EQ(f.GetText(), c.want);
    EXPECT_EQ(f.CursorPosition(), c.cursor);
  }
}

TEST(InputField, LeavesNavigationKeysToItsContainer) {
  InputField f;
  // Returning false tells the container that the key was not used. Were the field to claim Tab or
  // Enter, a form could not move its focus with them.
  for (int k : {KeyTab, KeyBacktab, KeyEnter, KeyEscape}) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(f.HandleKey(NamedKey(k), FocusFn{}));
  }
  // A character with Alt is not typed text: it is left unhandled and the field stays empty.
  EXPECT_FALSE(f.HandleKey(RuneKey(U'x', ModAlt), FocusFn{}));
  EXPECT_EQ(f.GetText(), "");
}

TEST(InputField, KeyHookMaySwallowKeys) {
  InputField f;
  bool open = false;
  // An empty result swallows the key, and a returned event goes on to the field. The hook reads
  // open by reference, so the test can switch it between keys.
  f.SetKeyHook([&](const KeyEvent& k) -> std::optional<KeyEvent> {
    if (!open) return std::nullopt;
    return k;
  });
  // A swallowed key still counts as handled, otherwise the container would go on to act on it.
  EXPECT_TRUE(f.HandleKey(RuneKey(U'a'), FocusFn{}));
  EXPECT_EQ(f.GetText(), "");
  open = true;
  Type(f, U"b");
  EXPECT_EQ(f.GetText(), "b");
}

TEST(InputField, WidthZeroFillsAndColoursAndCursor) {
  InputField f;
  f.SetLabel("> ");
  f.SetFieldTextColor(0xFFFFFF);
  f.SetFieldBackgroundColor(kDefaultColor);
  f.SetText("abcdefghij");  // longer than the field: the end stays in view
  MemoryScreen s(8, 1);
  Render(s, f);
  // No width was set, so the field takes the 6 cells right of the 2-cell label. Five show the end
  // of the text and the last stays blank, at the position after the final letter.
  EXPECT_EQ(s.Row(0), "> fghij ");
  EXPECT_EQ(s.At(7, 0).bg, kDefaultColor);
  EXPECT_EQ(s.At(2, 0).fg, 0xFFFFFFu);
  EXPECT_EQ(s.At(0, 0).fg, kTheme.labelFg);
  EXPECT_FALSE(s.Cursor());  // not focused: no cursor

  InputField g;
  g.SetFieldWidth(3);
  MemoryScreen t(8, 1);
  Render(t, g);
  // A width of 3 without a label covers columns 0 to 2, so column 3 is the first one outside the
  // field.
  EXPECT_EQ(t.At(2, 0).bg, kTheme.fieldBg);
  EXPECT_EQ(t.At(3, 0).bg, kDefaultColor);
}

TEST(Button, LabelChangesWhileShownAndFocusIsVisible) {
  testing::RunningApp r(8, 1);
  auto b = std::make_shared<Button>("Play");
  int selected = 0;
  b->SetSelectedFunc([&] { ++selected; });
  r.app.SetRoot(b);
  // Focus is taken away before the start, so that the first drawing has the plain colour and the
  // later SetFocus makes a visible difference.
  r.app.SetFocus(nullptr);
  r.Start();
  r.Settle();
  // The label is centred: 4 letters in 8 cells leave 2 on each side, and the 6 of "Resume" leave
  // 1.
  EXPECT_EQ(r.screen->Row(0), "  Play  ");
  EXPECT_EQ(r.screen->At(0, 0).bg, kTheme.buttonBg);
  // Once the application runs, the test changes widgets on its loop and then settles before it
  // looks at the screen.
  r.OnLoop([&] {
    b->SetLabel("Resume");
    r.app.SetFocus(b);
  });
  r.Settle();
  EXPECT_EQ(r.screen->Row(0), " Resume ");
  EXPECT_EQ(r.screen->At(0, 0).bg, kTheme.buttonFocusBg);
  r.Key(NamedKey(KeyEnter));
  r.Settle();
  EXPECT_EQ(selected, 1);
}

// A running application whose form has two fields and two buttons. The button callbacks hold this,
// so the fixture must stay where it was built and must not be copied or moved.
struct FormFixture {
  FormFixture() : r(30, 6), form(std::make_shared<Form>()) {
    form->AddInputField("Name", "Anonymous", 0, nullptr, nullptr);
    form->AddInputField("Limit", "0", 3, ThreeDigits, nullptr);
    form->AddButton("Cancel", [this] { chosen = "Cancel"; });
    form->AddButton("Save", [this] { chosen = "Save"; });
    form->SetButtonsAlign(Align::Center);
    r.app.SetRoot(form);
    r.Start();
    r.Settle();
  }
  WidgetPtr Focus() {
    WidgetPtr f;
    // Focus is read on the loop. The lambda writes to a local variable, so this relies on OnLoop
    // coming back only after the lambda has run.
    r.OnLoop([&] { f = r.app.GetFocus(); });
    return f;
  }
  testing::RunningApp r;
  std::shared_ptr<Form> form;
  std::string chosen;
};

TEST(Form, LayoutAndNavigation) {
  FormFixture fx;
  // Both fields start at column 6, after the longer label and one blank. The items lie on rows 0,
  // 2 and 4 with an empty row between them.
  EXPECT_EQ(fx.r.screen->Row(0), "Name  Anonymous               ");
  EXPECT_EQ(fx.r.screen->Row(2), "Limit 0                       ");
  // A button is its label plus 2 cells on each side, with 2 cells between buttons: 10 + 2 + 8 =
  // 20, centred in 30. "Cancel" therefore starts at column 5 and "Save" at 17, the cells whose
  // colours are checked below.
  EXPECT_EQ(fx.r.screen->Row(4), "       Cancel      Save       ");
  EXPECT_EQ(fx.r.screen->Cursor(), (std::pair{15, 0}));  // after "Anonymous"
  // The steps depend on their order: each starts from the focus the one before it left, and the
  // first from field 0.
  struct Step {
    KeyEvent key;
    WidgetPtr want;
  } steps[] = {
      {NamedKey(KeyTab), fx.form->GetField(1)},
      {NamedKey(KeyEnter), fx.form->GetButton(0)},  // Enter on a field moves on
      {NamedKey(KeyTab), fx.form->GetButton(1)},
      {NamedKey(KeyTab), fx.form->GetField(0)},      // wraps around
      {NamedKey(KeyBacktab), fx.form->GetButton(1)},
      {NamedKey(KeyBacktab), fx.form->GetButton(0)},
  };
  for (const Step& s : steps) {
    fx.r.Key(s.key);
    EXPECT_EQ(fx.Focus(), s.want);
  }
  fx.r.Settle();
  EXPECT_EQ(fx.r.screen->At(5, 4).bg, kTheme.buttonFocusBg);  // "Cancel" shows its focus
  EXPECT_EQ(fx.r.screen->At(17, 4).bg, kTheme.buttonBg);
  // Enter was pressed on a field during the steps, and that must not have triggered a button.
  EXPECT_EQ(fx.chosen, "");
  fx.r.Key(NamedKey(KeyTab));
  fx.r.Key(NamedKey(KeyEnter));
  fx.r.Settle();
  EXPECT_EQ(fx.chosen, "Save");
}

TEST(Form, FieldsEditThroughTheFormAndClearResetsFocus) {
  FormFixture fx;
  fx.r.Key(NamedKey(KeyTab));
  // The field starts with "0", so 1 and 2 give "012", and every further digit would make 4 bytes
  // and is refused.
  for (char32_t c : std::u32string(U"12345")) fx.r.Key(RuneKey(c));
  fx.r.Settle();
  EXPECT_EQ(fx.form->GetField(1)->GetText(), "012");
  fx.r.OnLoop([&] {
    // The focus was on item 1, which Clear removes. Focusing the form afterwards has to lead to
    // the first item of the new content, not to the old index.
    fx.form->Clear();
    fx.form->AddInputField("Nick", "me", 0, nullptr, nullptr);
    fx.form->AddButton("OK", nullptr);
    fx.r.app.SetFocus(fx.form);
  });
  EXPECT_EQ(fx.form->GetFocusedItem(), 0);
  EXPECT_EQ(fx.Focus(), fx.form->GetField(0));
}

TEST(Modal, AsRootWithoutButtons) {
  testing::RunningApp r(30, 7);
  auto m = std::make_shared<Modal>();
  m->SetText("Press Escape\nto return.");
  // Adding a button and clearing it again checks that no button row is left in the layout.
  m->AddButtons({"OK"});
  m->ClearButtons();
  r.app.SetRoot(m);
  r.Start();
  r.Settle();
  // The longer line has 12 characters, so the box is 16 wide and starts at column (30 - 16) / 2 =
  // 7. Two text rows and the frame make 4 rows, starting at row (7 - 4) / 2 = 1.
  const Rows want = {
      "                              ",
      "       ┌──────────────┐       ",
      "       │ Press Escape │       ",
      "       │  to return.  │       ",
      "       └──────────────┘       ",
      "                              ",
      "                              ",
  };
  for (int y = 0; y < 7; ++y) EXPECT_EQ(r.screen->Row(y), want[static_cast<std::size_t>(y)]);
  WidgetPtr focus;
  r.OnLoop([&] { focus = r.app.GetFocus(); });
  EXPECT_EQ(focus, m);
}

TEST(Modal, NarrowBoxWrapsAtWordsAndFitsItsRows) {
  testing::RunningApp r(40, 7);
  auto m = std::make_shared<Modal>();
  m->SetText("Press desired key(s) to set keybinding or press Escape to cancel.");
  m->ClearButtons();
  r.app.SetRoot(m);
  r.Start();
  r.Settle();
  // The text has 65 characters but only 40 - 4 = 36 fit. "Press desired key(s) to set" has 27, and
  // adding " keybinding" would make 38, so the line breaks before that word.
  const Rows want = {
      "                                        ",
      "┌──────────────────────────────────────┐",
      "│     Press desired key(s) to set      │",
      "│    keybinding or press Escape to     │",
      "│               cancel.                │",
      "└──────────────────────────────────────┘",
      "                                        ",
  };
  for (int y = 0; y < 7; ++y) EXPECT_EQ(r.screen->Row(y), want[static_cast<std::size_t>(y)]);
}

TEST(Modal, ButtonsReportTheirChoice) {
  testing::RunningApp r(30, 7);
  auto m = std::make_shared<Modal>();
  m->SetText("Quit?");
  m->AddButtons({"Yes", "No"});
  std::string chosen;
  m->SetDoneFunc([&](int i, const std::string& label) { chosen = std::to_string(i) + label; });
  r.app.SetRoot(m);
  r.Start();
  // The first button has the focus at the start. The modal turns Right into Tab, which moves to
  // "No", the button with index 1.
  r.Key(NamedKey(KeyRight));
  r.Key(NamedKey(KeyEnter));
  r.Settle();
  EXPECT_EQ(chosen, "1No");
}

}  // namespace
}  // namespace brikal::widgets
