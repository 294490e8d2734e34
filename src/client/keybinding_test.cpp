/*
 * Checks the default key table, the lookup order and rebinding without any screen or game. The
 * tests build a binding list, change it with Rebind where needed, and ask ActionFor which action a
 * key press would trigger. The rebinding tests also look at neighbouring keys, to show that one
 * press displaces a single binding.
 */
#include "client/keybinding.h"

#include <gtest/gtest.h>

namespace brikal::client {
namespace {

using namespace event;

// Turns the -1 of a failed lookup into ActionNone, so unbound keys can be compared like bound
// ones.
GameAction ActionFor(const std::vector<Keybinding>& b, uint16_t key, char32_t rune, uint16_t mod = 0) {
  const int i = FindBinding(b, key, rune, mod);
  return i < 0 ? ActionNone : b[static_cast<std::size_t>(i)].a;
}

TEST(Keybinding, DefaultTable) {
  const auto b = DefaultKeybindings();
  ASSERT_EQ(b.size(), 16u);
  struct Case { uint16_t key; char32_t rune; uint16_t mod; GameAction a; };
  // The z case with modifier 4 shows that a binding with mask 0 accepts modifiers. Enter carries
  // no character and must not match the character bindings.
  const Case cases[] = {
      {widgets::KeyRune, U'z', 0, RotateCCW}, {widgets::KeyRune, U'Z', 0, RotateCCW}, {widgets::KeyRune, U'z', 4, RotateCCW},
      {widgets::KeyRune, U'x', 0, RotateCW},  {widgets::KeyLeft, 0, 0, MoveLeft},     {widgets::KeyRune, U'h', 0, MoveLeft},
      {widgets::KeyRune, U'H', 0, MoveLeft},  {widgets::KeyDown, 0, 0, SoftDrop},     {widgets::KeyUp, 0, 0, HardDrop},
      {widgets::KeyRune, U'K', 0, HardDrop},  {widgets::KeyRight, 0, 0, MoveRight},   {widgets::KeyRune, U'l', 0, MoveRight},
      {widgets::KeyRune, U'q', 0, ActionNone}, {widgets::KeyEnter, 0, 0, ActionNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << static_cast<uint32_t>(c.rune));
    EXPECT_EQ(ActionFor(b, c.key, c.rune, c.mod), c.a);
  }
}

TEST(Keybinding, FirstMatchWins) {
  std::vector<Keybinding> b = {{0, U'a', 0, MoveLeft}, {0, U'a', 0, MoveRight}};
  EXPECT_EQ(ActionFor(b, widgets::KeyRune, U'a'), MoveLeft);
}

// Capital Z is a binding of its own and keeps its action. Up keeps HardDrop too, since an action
// may have several keys.
TEST(Keybinding, RebindHardDropOnZ) {
  auto b = DefaultKeybindings();
  Rebind(b, widgets::KeyRune, U'z', 0, HardDrop);
  EXPECT_EQ(b.size(), 16u);
  EXPECT_EQ(b.back(), (Keybinding{widgets::KeyRune, U'z', 0, HardDrop}));
  EXPECT_EQ(ActionFor(b, widgets::KeyRune, U'z'), HardDrop);
  EXPECT_EQ(ActionFor(b, widgets::KeyRune, U'Z'), RotateCCW);
  EXPECT_EQ(ActionFor(b, widgets::KeyUp, 0), HardDrop);
}

TEST(Keybinding, RebindRotateOnLeft) {
  auto b = DefaultKeybindings();
  Rebind(b, widgets::KeyLeft, 0, 0, RotateCW);
  EXPECT_EQ(ActionFor(b, widgets::KeyLeft, 0), RotateCW);
  EXPECT_EQ(ActionFor(b, widgets::KeyRune, U'h'), MoveLeft);
  EXPECT_EQ(ActionFor(b, widgets::KeyRune, U'H'), MoveLeft);
}

// With no match nothing is erased, so the list grows from 16 to 17.
TEST(Keybinding, RebindUnboundKeyRemovesNothing) {
  auto b = DefaultKeybindings();
  Rebind(b, widgets::KeyRune, U'q', 0, SoftDrop);
  EXPECT_EQ(b.size(), 17u);
  // A key captured without modifiers matches the same key with modifiers too.
  EXPECT_EQ(ActionFor(b, widgets::KeyRune, U'q', 2), SoftDrop);
}

}  // namespace
}  // namespace brikal::client
