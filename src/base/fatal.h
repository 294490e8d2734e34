// fatal: a broken invariant or a start-up failure. Runs the registered hook (the client gives
// the terminal back there), writes one line to standard error and exits with status 1.
#pragma once

#include <functional>
#include <string>

namespace brikal {

[[noreturn]] void fatal(const std::string& message);

// Called once, before the message is written. Replaces any earlier hook.
void SetFatalHook(std::function<void()> hook);

}  // namespace brikal
