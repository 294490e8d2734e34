// The terminal window's title names the screen the player is on. Only a hosted client (run
// by the server's SSH or web service, where the whole window is the game's) sets it, and only
// on terminals that take xterm's title sequence; a local terminal's title is the player's own.
#pragma once

#include <string>

#include "client/screens.h"

namespace brikal::client {

// The sequence that sets the title for screen id, or "" where none is to be sent: hosted is
// $BRIKAL_HOSTED, term is $TERM (either may be null).
std::string WindowTitleSequence(ScreenId id, const char* hosted, const char* term);

// Sends the sequence for id to the terminal when the screen differs from the last one sent.
// On the user interface's thread.
void ShowWindowTitle(ScreenId id);

}  // namespace brikal::client
