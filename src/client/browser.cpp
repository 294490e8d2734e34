// The game browser (a listing fetched over a short-lived connection of its own) and the
// new-game form.
#include <algorithm>
#include <chrono>

#include "base/utf8.h"
#include "client/gui.h"
#include "net/conn.h"
#include "net/conn_inbox.h"
#include "widgets/markup.h"

namespace brikal::client {
namespace {

// Cells between the side borders. The columns must add up to it: 25 for the name and 7 for the
// players, which is also the length of the heading "Players".
constexpr int kListInner = 32;

// The ends are strings, not characters, because a box-drawing sign takes several bytes in UTF-8.
// The result is 34 cells wide with one-cell ends.
std::string Rule(const char* left, const char* right) {
  std::string s = left;
  for (int i = 0; i < kListInner; ++i) s += "─";
  return s + right;
}

// Pads by cells (runes), so names from other servers keep the frame straight; never cuts.
std::string PadRight(const std::string& s, std::size_t width) {
  // The comparison must come before the subtraction: both numbers are unsigned, so a text longer
  // than the width would wrap to a huge count of spaces.
  const std::size_t n = utf8::Count(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}
std::string PadLeft(const std::string& s, std::size_t width) {
  const std::size_t n = utf8::Count(s);
  return n >= width ? s : std::string(width - n, ' ') + s;
}

// Three players give "3/8" with a maximum of 8, and just "3" when the maximum is 0 or less.
std::string PlayerText(const wire::ListedGame& g) {
  std::string t = std::to_string(g.Players);
  if (g.MaxPlayers > 0) t += "/" + std::to_string(g.MaxPlayers);
  return t;
}

// Fetches the listing: connect, ask, wait for the answer within the listing wait.
std::optional<std::vector<wire::ListedGame>> FetchGameList(const std::string& address, net::EventLoops& loops,
                                                           const Timing& timing) {
  // No value means that no listing came; an empty list is a real answer from a server without
  // games.
  auto conn = net::Connect(address, loops, timing);
  if (!conn.ok()) return std::nullopt;
  const net::ConnPtr c = conn.value();
  const std::shared_ptr<net::Inbox> in = net::OpenInbox(c);
  c->Write(std::make_shared<wire::GameCommandListGames>());
  // Fixed once before the loop, so other commands that arrive meanwhile do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timing.listingWait;
  std::optional<std::vector<wire::ListedGame>> result;
  while (auto cmd = in->RecvUntil(deadline)) {
    // The answer has the same command type as the request; anything else received is passed over.
    if (const auto* list = wire::As<wire::GameCommandListGames>(**cmd)) {
      result = list->Games;
      break;
    }
  }
  c->Close();
  return result;
}

}  // namespace

std::string FoundGamesText(std::size_t count) {
  return "Found " + std::to_string(count) + " game" + (count == 1 ? "" : "s");
}

// The fetch runs on a task of its own because it can wait for the network. That task changes the
// list and the status line only through functions queued for the UI task. After a failed fetch the
// old list stays.
void Gui::RefreshGameList() {
  app->QueueUpdateDraw([this] { statusLine->SetText("Finding games..."); });
  const std::string address = shared.connect;
  Status spawned = fetchTasks_.Spawn([this, address](const StopToken&) {
    auto games = FetchGameList(address, shared.exec.loops, shared.timing);
    if (games) {
      app->QueueUpdateDraw([this, list = *games] {
        listedGames = list;
        const int count = static_cast<int>(listedGames.size());
        // With the sixth entry selected (5) and three games left, the selection becomes 2. An
        // empty list makes it -1, which ChooseBrowserEntry refuses.
        if (selectedGame >= count) selectedGame = count - 1;
        RenderGameList();
      });
    }
    const std::size_t count = games ? games->size() : 0;
    app->QueueUpdateDraw([this, ok = games.has_value(), count] {
      if (!ok) {
        statusLine->SetText("Failed to connect to game server");
        return;
      }
      statusLine->SetText(FoundGamesText(count));
    });
  });
  if (!spawned.ok()) statusLine->SetText("Failed to connect to game server");
}

void Gui::RenderGameList() {
  std::string out = Rule("┌", "┐") + "\n";
  out += "│" + PadRight("Game", 25) + "Players" + "│\n";
  out += Rule("├", "┤") + "\n";
  // The window of entries follows the selection, moving only as far as it must.
  const int n = static_cast<int>(listedGames.size());
  const int rows = listRows_;
  if (selectedGame < listTop_) listTop_ = selectedGame;
  // With five rows, the top at 0 and entry 7 selected, the top becomes 3 and entries 3 to 7 show.
  if (selectedGame >= listTop_ + rows) listTop_ = selectedGame - rows + 1;
  // After the list has shrunk this pulls the window back so that it stays full where it can; it
  // also turns the -1 of an empty list into 0.
  listTop_ = std::clamp(listTop_, 0, std::max(0, n - rows));
  const auto first = static_cast<std::size_t>(listTop_);
  const std::size_t end = std::min(listedGames.size(), first + static_cast<std::size_t>(rows));
  for (std::size_t i = first; i < end; ++i) {
    const wire::ListedGame& g = listedGames[i];
    const bool highlight = ui.selectedEntry == 0 && static_cast<int>(i) == selectedGame;
    out += "│";
    if (highlight) out += "[#000000:#FFFFFF]";
    // The order matters: repair first so that the runes count correctly, pad next, and escape
    // last, since characters added by escaping must not count towards the width.
    out += widgets::EscapeMarkup(PadRight(utf8::Repair(g.Name), 25) + PadLeft(PlayerText(g), 7));
    if (highlight) out += "[-:-]";
    out += "│\n";
  }
  for (std::size_t i = end - first; i < static_cast<std::size_t>(rows); ++i) out += "│" + std::string(kListInner, ' ') + "│";
  out += Rule("└", "┘");
  gameList->SetText(out);
}

void Gui::ResetNewGameInputs() {
  newGameName->SetText("brikal");
  newGameMaxPlayers->SetText("0");
  newGameSpeedLimit->SetText("0");
}

// Selection and window return to the top, but listedGames is kept, so the last fetched games show
// until a refresh replaces them.
void Gui::ShowBrowser() {
  ui.menuState = MenuBrowser;
  selectedGame = 0;
  listTop_ = 0;
  ui.selectedEntry = 0;
  ShowRoot(browserWrap);
  RenderGameList();
  UpdateTitle();
}

void Gui::ChooseBrowserEntry() {
  switch (ui.selectedEntry) {
    case 0:
      // Guards the index against an empty list, where the selection may be 0 or -1.
      if (selectedGame >= 0 && selectedGame < static_cast<int>(listedGames.size()))
        shared.join.TrySend(JoinRequest{listedGames[static_cast<std::size_t>(selectedGame)].ID, {}, {}, {}});
      return;
    case 1:
      ui.menuState = MenuNewGame;
      ui.selectedEntry = 0;
      ResetNewGameInputs();
      ShowRoot(newGameWrap);
      app->SetFocus(nullptr);
      UpdateTitle();
      return;
    case 2:
      ui.menuState = MenuNewGame;
      ui.selectedEntry = 0;
      ShowNotice(
          "Joining another server by IP via GUI is not yet implemented.\nPlease re-launch brikal with the --connect "
          "argument instead.\n\nPress Escape to return.");
      return;
    default:
      ui.menuState = MenuMain;
      ui.selectedEntry = 0;
      ShowRoot(titleWrap);
      UpdateTitle();
      return;
  }
}

// Only entries 3 (back to the browser) and 4 (create) act here; any other entry is ignored.
void Gui::ChooseNewGameEntry() {
  if (ui.selectedEntry == 3) {
    ShowBrowser();
  } else if (ui.selectedEntry == 4) {
    // kJoinNewGame stands in the game ID's place, and the three fields go along as the text typed,
    // with no check of the numbers here.
    shared.join.TrySend(JoinRequest{kJoinNewGame, newGameName->GetText(), newGameMaxPlayers->GetText(),
                                    newGameSpeedLimit->GetText()});
  }
}

}  // namespace brikal::client
