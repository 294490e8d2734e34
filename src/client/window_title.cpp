/*
 * Puts the name of the current screen into the terminal window's title. ShowWindowTitle drops
 * repeats, reads the environment and writes what WindowTitleSequence builds, which is empty when
 * the client is not hosted or the terminal is not listed.
 */
#include "client/window_title.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace brikal::client {

namespace {

// Terminals known to take OSC 2 (and ignore what they cannot show).
bool TakesTitle(std::string_view term) {
  for (std::string_view prefix : {"xterm", "screen", "tmux", "rxvt", "alacritty", "foot", "kitty", "wezterm",
                                  "vte", "gnome", "konsole", "putty"}) {
    // A matching start is enough, so xterm-256color passes as xterm.
    if (term.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

const char* ScreenName(ScreenId id) {
  switch (id) {
    case kTitleScreen:
      return "title";
    case kBrowserScreen:
      return "games";
    case kSettingsScreen:
      return "settings";
    case kGameScreen:
      return "game";
    default:
      return "";
  }
}

}  // namespace

std::string WindowTitleSequence(ScreenId id, const char* hosted, const char* term) {
  if (hosted == nullptr || *hosted == '\0' || term == nullptr || !TakesTitle(term)) return "";
  return std::string("\033]2;brikal \xE2\x80\x94 ") + ScreenName(id) + "\007";
}

void ShowWindowTitle(ScreenId id) {
  static std::atomic<int> last{-1};
  // The id is kept even when nothing is sent, so further calls for the same screen end here.
  if (last.exchange(id) == id) return;
  const std::string seq = WindowTitleSequence(id, std::getenv("BRIKAL_HOSTED"), std::getenv("TERM"));
  if (seq.empty()) return;
  std::fputs(seq.c_str(), stdout);
  // The sequence has no newline, so a buffered stdout could hold it back.
  std::fflush(stdout);
}

}  // namespace brikal::client
