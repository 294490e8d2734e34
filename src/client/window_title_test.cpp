/*
 * Checks the building of the title sequence against a table of screens, hosted values and terminal
 * names, without reading the environment or writing to a terminal.
 */
#include "client/window_title.h"

#include <gtest/gtest.h>

namespace brikal::client {
namespace {

TEST(WindowTitle, OnlyHostedClientsOnTerminalsThatTakeItSetTheTitle) {
  struct Case {
    ScreenId id;
    const char* hosted;
    const char* term;
    const char* want;
  };
  const Case cases[] = {
      {kTitleScreen, "1", "xterm-256color", "\033]2;brikal \xE2\x80\x94 title\007"},
      {kGameScreen, "1", "tmux-256color", "\033]2;brikal \xE2\x80\x94 game\007"},
      {kBrowserScreen, "1", "screen", "\033]2;brikal \xE2\x80\x94 games\007"},
      {kTitleScreen, nullptr, "xterm-256color", ""},  // a local terminal keeps its own title
      {kTitleScreen, "", "xterm", ""},
      {kTitleScreen, "1", "linux", ""},  // the console would show the sequence's text
      {kTitleScreen, "1", "dumb", ""},
      {kTitleScreen, "1", nullptr, ""},
  };
  for (const Case& c : cases) {
    // The left side is a std::string, so the contents are compared, not the pointers. A null term
    // must not be streamed, hence the substitute text.
    EXPECT_EQ(WindowTitleSequence(c.id, c.hosted, c.term), c.want) << (c.term ? c.term : "(no TERM)");
  }
}

}  // namespace
}  // namespace brikal::client
