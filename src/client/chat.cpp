// The chat line, the message log and the client's own commands (/cpu, /version, /ping, /stats).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "client/chat_command.h"
#include "client/gui.h"
#include "diag/diag.h"
#include "game/client_game.h"

namespace brikal::client {

namespace {
std::string Capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}
}  // namespace

// The profiler reports to standard error, which is the terminal: repaint every cell after it.
void Gui::RepaintAfterProfiler() {
  if (widgets::Screen* s = app->GetScreen()) s->Sync();
}

void Gui::SetInputStatus(bool open) {
  if (open == ui.chatOpen) return;
  ui.chatOpen = open;
  auto apply = [this, open] {
    chatInput->SetText("");
    app->SetFocus(open ? widgets::WidgetPtr(chatInput) : nullptr);
  };
  // On the UI task itself the change is made at once; the loop redraws after the key hook.
  if (OnUiThread()) {
    apply();
  } else {
    app->QueueUpdateDraw(apply);
  }
}

void Gui::LogMessage(const std::string& text) {
  MutexLock lock(logMu_);
  const bool first = !firstMessageLogged_;
  firstMessageLogged_ = true;
  messageLog->Write(LogLine(first, std::chrono::system_clock::now(), text));
  PostDraw(Redraw::Messages);
}

void Gui::PostToGame(game::ClientGame& g, event::Event e) {
  // The event queue is full only while the game's event task waits on a connection that
  // takes nothing: say so rather than wait with it.
  if (!g.game->Event->TrySend(std::move(e))) LogMessage("* Not sent - the connection is not taking anything");
}

void Gui::SubmitChat(const std::string& text) {
  switch (ClassifyChat(text)) {
    case ChatKind::kCpu: {
      // A client that a server's SSH service runs for a stranger writes no files: the name
      // would be theirs, the rights the server's.
      if (std::getenv("BRIKAL_HOSTED") != nullptr) {
        LogMessage("CPU profiles are not available in a hosted session");
        return;
      }
      if (profiling_) {
        diag::StopCPUProfile();
        profiling_ = false;
        ::close(profileFd_);
        profileFd_ = -1;
        RepaintAfterProfiler();
        LogMessage("Stopped profiling CPU usage");
        return;
      }
      if (text.size() < 5) {
        LogMessage("Profile name must be specified");
        return;
      }
      const std::string name = CpuProfileName(text);
      // A name that cannot be used is the player's typo: told in the log, the game goes on.
      auto fd = OpenProfileFile(name);
      if (!fd.ok()) {
        LogMessage(Capitalised(fd.error().message));
        return;
      }
      // The profiler opens a path itself: give it the file already checked, by descriptor,
      // so nothing can be swapped in under the name meanwhile.
      Status started = diag::StartCPUProfile("/proc/self/fd/" + std::to_string(fd.value()));
      if (!started.ok()) {
        ::close(fd.value());
        LogMessage(Capitalised(started.error().message));
        return;
      }
      profileFd_ = fd.value();
      profiling_ = true;
      RepaintAfterProfiler();
      LogMessage("Started profiling CPU usage as " + name);
      return;
    }
    case ChatKind::kVersion: {
      const std::string version = kClientVersion;
      LogMessage("brikal version " + (version.empty() ? std::string("unknown") : version));
      return;
    }
    case ChatKind::kPing:
      if (auto g = shared.CurrentGame()) g->ProcessAction(event::Ping);
      return;
    case ChatKind::kStats:
      if (auto g = shared.CurrentGame()) g->ProcessAction(event::Stats);
      return;
    case ChatKind::kMessage:
      if (auto g = shared.CurrentGame()) {
        PostToGame(*g, event::NewMessageEvent(text));
      } else {
        LogMessage("Message not sent - not currently connected to any game");
      }
      return;
  }
}

void Gui::ScrollMessages(bool up) {
  const int step = ScrollStep(layout.pageStep);
  int row = messageLog->GetScrollOffset().first + (up ? -step : step);
  if (row < 0) row = 0;
  if (messageLog->IsScrollable()) messageLog->ScrollTo(row, 0);  // also turns end tracking off
  PostDraw(Redraw::All);
}

}  // namespace brikal::client
