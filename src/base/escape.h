// Log-safe text: player-supplied names and chat go into log lines, and one log entry must stay
// one line. EscapeControls writes control characters as visible escapes.
#pragma once

#include <string>
#include <string_view>

namespace brikal {

// s with every C0/C1 control character, DEL and the Unicode line and paragraph separators
// written as escapes: "\n", "\r", "\t", other C0 controls and DEL as "\x1b", C1 controls and
// U+2028/U+2029 as "\u0085". Invalid UTF-8 becomes U+FFFD. Everything else stays as it is.
std::string EscapeControls(std::string_view s);

}  // namespace brikal
