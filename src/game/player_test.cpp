// Tests of name cleaning and player creation.
#include <gtest/gtest.h>

#include "game/game.h"
#include "game/player.h"

namespace brikal::game {
namespace {

TEST(Names, Nickname) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "Anonymous"},
      {"   ", "Anonymous"},
      {"\xc3\x89mile Zola", "mileZola"},  // accented capital and the space removed
      {"abcdefghijklmno", "abcdefghij"},  // 15 letters keep 10
      {"a_-!@#$%^&*", "a_-!@#$%^&"},
      {"+=,./?x", "+=,./?x"},
      {"no<tags>()[]", "notags"},
      {"line\nbreak", "linebreak"},
      {"\xe2\x9c\x93\xe2\x9c\x93", "Anonymous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Nickname(c.in), c.want);
  }
}

TEST(Names, GameName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "brikal"},
      {"  \t ", "brikal"},
      {"  My game!  ", "My game!"},
      {std::string(30, 'x'), std::string(24, 'x')},
      {"(a)[b]{c};:<d>'e\"", "(a)[b]{c};:<d>'e\""},
      {"\xc2\xa0 spaced\xe2\x80\x83", "spaced"},  // Unicode spaces trimmed at the ends
      {"\xc3\xa9 inner", " inner"},              // removed after trimming: the space stays
      {"tab\there", "tabhere"},
      {"\xe2\x9c\x93", "brikal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GameName(c.in), c.want);
  }
}

TEST(Player, NewPlayer) {
  auto p = NewPlayer(" bad name ");
  EXPECT_EQ(p->Name, "badname");
  EXPECT_EQ(p->ID, 0);
  EXPECT_EQ(p->Matrix, nullptr);
}

}  // namespace
}  // namespace brikal::game
