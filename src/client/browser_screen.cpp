// The game browser (a listing fetched over a short-lived connection of its own) and the
// new-game form.
#include <algorithm>
#include <chrono>

#include "base/escape.h"
#include "base/host_port.h"
#include "base/utf8.h"
#include "client/gui.h"
#include "client/options.h"
#include "net/address.h"
#include "net/conn.h"
#include "net/conn_inbox.h"
#include "widgets/markup.h"

namespace brikal::client {
namespace {

// Draws and drives one menu screen with three parts: the list of games, the new-game form and the
// address form. Key handles Escape and Tab for all of them and passes other keys to the current
// part's handler, and the player's choices leave as JoinRequests through shared_.join. part_ and
// entry_ say where the player is; Root, Focus, RenderList and the handlers all read them, so a
// change to either has to be followed by the matching redraw or refocus. The listing is fetched on
// a task of its own, which touches widgets and games_ only through updates queued on app_.
constexpr int kListInner = 32;

// The line rune takes three bytes in UTF-8, so it is appended as a string, once per cell; the fill
// constructor of std::string can only repeat a single char.
std::string Rule(const char* left, const char* right) {
  std::string s = left;
  for (int i = 0; i < kListInner; ++i) s += "─";
  return s + right;
}

// Pads by cells (runes), so names from other servers keep the frame straight; never cuts.
std::string PadRight(const std::string& s, std::size_t width) {
  const std::size_t n = utf8::Count(s);
  // The comparison comes first because both numbers are unsigned: width - n for a name longer than
  // the column would wrap to a huge count.
  return n >= width ? s : s + std::string(width - n, ' ');
}
std::string PadLeft(const std::string& s, std::size_t width) {
  const std::size_t n = utf8::Count(s);
  return n >= width ? s : std::string(width - n, ' ') + s;
}

std::string PlayerText(const wire::ListedGame& g) {
  std::string t = std::to_string(g.Players);
  // A maximum of zero means no limit and is left out: 2 players of 8 give "2/8", no players
  // without a limit give "0".
  if (g.MaxPlayers > 0) t += "/" + std::to_string(g.MaxPlayers);
  return t;
}

// What a fetch of the listing came to: the games, or none and what the server said instead
// (a refusal such as "Banned: ..." or "Server is full"), if it said anything.
struct Fetched {
  // An empty list still counts as an answer ("Found 0 games"); only an unset one means that the
  // fetch failed.
  std::optional<std::vector<wire::ListedGame>> games;
  std::string said;
};

// Fetches the listing: connect, ask, wait for the answer within the listing wait.
Fetched FetchGameList(const std::string& address, net::EventLoops& loops, const Timing& timing) {
  Fetched result;
  auto conn = net::Connect(address, loops, timing.server.conn);
  if (!conn.ok()) return result;
  const net::ConnPtr c = conn.value();
  // The inbox is opened before the request is written, so that even a quick answer finds it in
  // place.
  const std::shared_ptr<net::Inbox> in = net::OpenInbox(c);
  c->Write(std::make_shared<wire::GameCommandListGames>());
  // One fixed point in time for the whole loop: a server that keeps sending other commands cannot
  // stretch the wait. When RecvUntil comes back empty, the loop ends with games unset.
  const auto deadline = std::chrono::steady_clock::now() + timing.listingWait;
  while (auto cmd = in->RecvUntil(deadline)) {
    if (const auto* list = wire::As<wire::GameCommandListGames>(**cmd)) {
      result.games = list->Games;
      break;
    }
    // A message does not end the wait, since the listing may still follow; of several, the last is
    // kept.
    if (const auto* m = wire::As<wire::GameCommandMessage>(**cmd)) result.said = m->Message;
  }
  // Finding the list only breaks out of the loop, so the connection is closed here whether or not
  // an answer came.
  c->Close();
  return result;
}

// lower has to be a small ASCII letter, whose capital lies 32 below it: 'k' is 107 and 'K' is 75.
bool IsRune(const widgets::KeyEvent& ev, char32_t lower) {
  return ev.key == widgets::KeyRune && (ev.rune == lower || ev.rune == lower - 32);
}

bool IsDigit(char32_t r) {
  // Decimal digits of the scripts a terminal is likely to offer; the text stays short (3 bytes).
  if (r >= U'0' && r <= U'9') return true;
  static const char32_t kZeros[] = {0x660, 0x6F0, 0x7C0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6, 0xC66,
                                    0xCE6, 0xD66, 0xE50, 0xED0, 0xF20, 0x1040, 0x17E0, 0x1810, 0xFF10};
  // Each entry is the zero of ten consecutive digits, so 0x663 matches through 0x660.
  for (char32_t z : kZeros)
    if (r >= z && r <= z + 9) return true;
  return false;
}

widgets::InputField::AcceptFn LimitFilter() {
  // text already includes the typed rune: "123" is three bytes and passes, a fourth digit makes
  // four and is refused. The size is in bytes, so a single three-byte digit fills the field.
  return [](std::string_view text, char32_t typed) { return text.size() < 4 && IsDigit(typed); };
}

// A host: no spaces or control characters, at most the longest name there is.
widgets::InputField::AcceptFn HostFilter() {
  return [](std::string_view text, char32_t typed) { return text.size() <= 255 && typed > 0x20; };
}

// A port: five ASCII digits at most.
widgets::InputField::AcceptFn PortFilter() {
  // text includes the typed digit here too. The range is not checked while typing: 70000 can be
  // entered and is turned down by JoinAddress.
  return [](std::string_view text, char32_t typed) { return text.size() <= 5 && typed >= 0x30 && typed <= 0x39; };
}

// Strips spaces only, from both ends. Once a first non-space is found there is also a last one, so
// the length cannot go wrong: " 4000 " has them at 1 and 4, which gives 4 characters.
std::string Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::string FoundGamesText(std::size_t count) {
  return "Found " + std::to_string(count) + " game" + (count == 1 ? "" : "s");
}

// Sorts the host by its text alone, looking nothing up: a path, a bracketed address, a bare IPv6
// address or a plain name. The order of the checks decides which error the player sees when
// several apply.
Result<std::string> JoinAddress(std::string_view hostText, std::string_view portText) {
  const std::string host = Trimmed(hostText), port = Trimmed(portText);
  if (host.empty()) return Error{"Give a host name or address"};
  const bool path = host.find_first_of("/\\") != std::string::npos;
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const auto colons = std::count(host.begin(), host.end(), ':');
  // Two colons or more mark a bare IPv6 address, as host:port has just one: "::1" has two. Paths
  // are ruled out first because they may contain colons themselves.
  const bool v6 = !path && !bracketed && colons >= 2;
  if (port.empty()) {
    // For these two forms the default port is written out, so "::1" becomes "[::1]:" and the
    // default port; a plain host is returned without one.
    if (v6 || bracketed) return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(net::kDefaultPort);
    // A single colon promises a port, so "host:x" is refused here, where the form can still say
    // why, and not later when connecting.
    if (!path && colons == 1 && !ParsePort(SplitHostPort(host).port))
      return Error{"No port in \"" + host + "\": 1 to 65535 after the colon"};
    return host;  // a socket path, host:port, or a host on the default port
  }
  if (path) return Error{"A socket path takes no port"};
  const auto number = ParsePort(port);
  // Zero is tested separately from the parse because it is a number but no port to connect to.
  if (!number || *number == 0) return Error{"The port is a number, 1 to 65535"};
  // Only a single colon is taken for a port already given; a bare IPv6 address has more and gets
  // its brackets below.
  if (colons == 1 && !bracketed) return Error{"The host names a port already"};
  return (v6 ? "[" + host + "]" : host) + ":" + port;
}

// All three parts are built once and kept. Changing part later only swaps the root, and the Host
// and Port texts survive leaving their form.
BrowserScreen::BrowserScreen(Shared& shared, widgets::Application& app, ScreenHost& host, MenuFrame& frame)
    : shared_(shared), app_(app), host_(host), frame_(frame) {
  BuildList(frame);
  BuildForm(frame);
  BuildAddressForm(frame);
}

// A running fetch uses this object, so it must have ended before the members go.
BrowserScreen::~BrowserScreen() { fetches_.StopAndJoin(); }

// The row callback keeps listRows_ at the number of entries that fit: a list 14 rows high, less
// the top line, heading, divider and bottom line, shows 10. It never drops below one, which
// RenderList relies on to have a window to scroll.
void BrowserScreen::BuildList(MenuFrame& frame) {
  using widgets::TextView;
  statusLine_ = MakeView(TextView::CentredNoteKind());
  gameList_ = MakeView(TextView::ListViewKind());
  auto buttons = std::make_shared<widgets::Grid>();
  buttons->SetRows({1});
  buttons->SetColumns({-1, 1, -1, 1, -1});
  const char* labels[3] = {"New Game", "Join by IP", "Return"};
  // Button i goes into column 2i (0, 2, 4) and the spacer before it into 2i - 1 (1, 3).
  for (std::size_t i = 0; i < listButtons_.size(); ++i) {
    listButtons_[i] = std::make_shared<widgets::Button>(labels[i]);
    buttons->AddItem(listButtons_[i], 0, static_cast<int>(2 * i));
    if (i > 0) buttons->AddItem(frame.Spacer(), 0, static_cast<int>(2 * i - 1));
  }
  // The hint goes, then the list shrinks down to one entry (it scrolls); its frame takes four
  // of its rows.
  GridPtr grid = frame.InnerGrid({5, 1, 14, 1, 3}, 5, {{4, 0}, {2, 5}},
                                 [this](const std::vector<int>& rows) { listRows_ = std::max(1, rows[2] - 4); });
  grid->AddItem(statusLine_, 1, 1, 1, 1, true);
  grid->AddItem(gameList_, 2, 1, 1, 1, true);
  grid->AddItem(buttons, 3, 1, 1, 1, true);
  grid->AddItem(MakeView(TextView::HeadingKind(), "\nRefresh: R\nPrevious: Shift+Tab - Next: Tab"), 4, 1, 1, 1, true);
  listWrap_ = frame.Wrap(grid, true);
}

void BrowserScreen::BuildForm(MenuFrame& frame) {
  using widgets::TextView;
  for (FieldPtr& f : fields_) f = std::make_shared<widgets::InputField>();
  fields_[0]->SetFieldWidth(0);
  // Starts at 1 because the name in field 0 takes free text; only the two limits are filtered.
  for (std::size_t i = 1; i < fields_.size(); ++i) {
    fields_[i]->SetFieldWidth(3);
    fields_[i]->SetAcceptanceFunc(LimitFilter());
  }
  // Writes into the fields, so it can only run once they exist.
  ResetForm();
  cancel_ = std::make_shared<widgets::Button>("Cancel");
  start_ = std::make_shared<widgets::Button>("Start");

  const widgets::WidgetPtr& spacer = frame.Spacer();
  GridPtr grid = frame.InnerGrid({5, 2, 1, 1, 1, 1, 1, 1, 1, -1, 3}, 11, {{10, 0}, {1, 0}});
  grid->AddItem(MakeView(TextView::HeadingKind(), "New Game"), 1, 1);
  const char* labels[3] = {"Name", "Player Limit", "Speed Limit"};
  // Field i takes row 2 + 2i (2, 4, 6) and the spacer below it 3 + 2i (3, 5, 7), which leaves row
  // 8 for the buttons.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    grid->AddItem(LabelledRow(labels[i], fields_[i]), 2 + 2 * static_cast<int>(i), 1);
    grid->AddItem(spacer, 3 + 2 * static_cast<int>(i), 1);
  }
  grid->AddItem(ButtonRow(spacer, cancel_, start_), 8, 1);
  grid->AddItem(spacer, 9, 1);
  grid->AddItem(MakeView(TextView::HeadingKind(), "\nLimits set to zero are disabled\nPrevious: Shift+Tab - Next: Tab"),
                10, 1);
  formWrap_ = frame.Wrap(grid, false);
}

void BrowserScreen::BuildAddressForm(MenuFrame& frame) {
  using widgets::TextView;
  for (FieldPtr& f : address_) f = std::make_shared<widgets::InputField>();
  address_[0]->SetFieldWidth(0);
  address_[0]->SetAcceptanceFunc(HostFilter());
  address_[1]->SetFieldWidth(5);
  address_[1]->SetAcceptanceFunc(PortFilter());
  addressCancel_ = std::make_shared<widgets::Button>("Cancel");
  addressJoin_ = std::make_shared<widgets::Button>("Join");
  addressStatus_ = MakeView(TextView::CentredNoteKind());

  const widgets::WidgetPtr& spacer = frame.Spacer();
  GridPtr grid = frame.InnerGrid({5, 2, 1, 1, 1, 2, 1, 1, -1, 3}, 10, {{9, 0}, {1, 0}, {5, 1}});
  grid->AddItem(MakeView(TextView::HeadingKind(), "Join by IP"), 1, 1);
  grid->AddItem(LabelledRow("Host", address_[0]), 2, 1);
  grid->AddItem(spacer, 3, 1);
  grid->AddItem(LabelledRow("Port", address_[1]), 4, 1);
  grid->AddItem(addressStatus_, 5, 1);
  grid->AddItem(ButtonRow(spacer, addressCancel_, addressJoin_), 6, 1);
  grid->AddItem(spacer, 7, 1);
  grid->AddItem(
      MakeView(TextView::HeadingKind(), "\nNo port: " + std::to_string(net::kDefaultPort) + "\nPrevious: Shift+Tab - Next: Tab"),
      9, 1);
  addressWrap_ = frame.Wrap(grid, false);
}

// Games from an earlier fetch are drawn at once and stay until a new listing replaces them. Unlike
// ShowPart, this sets neither the root nor the focus.
void BrowserScreen::Open(bool refresh) {
  part_ = Part::kList;
  entry_ = 0;
  selectedGame_ = 0;
  listTop_ = 0;
  if (refresh) Refresh();
  RenderList();
}

widgets::WidgetPtr BrowserScreen::Root() const {
  switch (part_) {
    case Part::kList: return listWrap_;
    case Part::kForm: return formWrap_;
    default: return addressWrap_;
  }
}

void BrowserScreen::Focus() {
  if (part_ == Part::kList) {
    // Entry 0, the list, has no focused widget: its keys are handled by ListKey and its highlight
    // is drawn by RenderList. Entry n is button n - 1.
    app_.SetFocus(entry_ >= 1 && entry_ <= 3 ? widgets::WidgetPtr(listButtons_[static_cast<std::size_t>(entry_ - 1)])
                                             : nullptr);
  } else if (part_ == Part::kForm) {
    // The order here gives entry_ its meaning on the form: FormKey counts on 3 being Cancel and 4
    // Start. AddressKey relies in the same way on 2 being Cancel in the other array.
    const widgets::WidgetPtr targets[5] = {fields_[0], fields_[1], fields_[2], cancel_, start_};
    app_.SetFocus(targets[entry_ >= 1 && entry_ <= 4 ? entry_ : 0]);
  } else {
    const widgets::WidgetPtr targets[4] = {address_[0], address_[1], addressCancel_, addressJoin_};
    app_.SetFocus(targets[entry_ >= 1 && entry_ <= 3 ? entry_ : 0]);
  }
}

void BrowserScreen::OpenAddressForm(const std::string& why) {
  part_ = Part::kAddress;
  entry_ = 0;
  addressStatus_->SetText(why);
}

// part_ and entry_ are set first because Root and Focus read them.
void BrowserScreen::ShowPart(Part part) {
  part_ = part;
  entry_ = 0;
  app_.SetRoot(Root());
  Focus();
}

// Runs the fetch on a task and queues what came of it. A server's message is cut to 200 bytes
// before it is repaired, because the cut may split a rune; markup is escaped last.
void BrowserScreen::Refresh() {
  // Copied because the fetch runs beside the UI task, where JoinByAddress may change
  // shared_.connect in the meantime.
  const std::string address = shared_.connect;
  if (!ServerSet(address)) {
    statusLine_->SetText("No server set: -server HOST[:PORT]");
    return;
  }
  // Queued before the task is spawned, so it is in the queue ahead of the task's own updates.
  app_.QueueUpdateDraw([this] { statusLine_->SetText("Finding games..."); });
  Status spawned = fetches_.Spawn([this, address](const StopToken&) {
    Fetched got = FetchGameList(address, shared_.exec.loops, shared_.timing);
    // The list is copied into the update because its size is still needed for the status below.
    if (got.games) app_.QueueUpdateDraw([this, list = *got.games] { SetGames(list); });
    // A refusal is the server's own word, shown as text (no markup, no controls), cut short.
    const std::string status = got.games ? FoundGamesText(got.games->size())
                               : !got.said.empty()
                                   ? widgets::EscapeMarkup(EscapeControls(utf8::Repair(got.said.substr(0, 200))))
                                   : std::string("Failed to connect to game server");
    app_.QueueUpdateDraw([this, status] { statusLine_->SetText(status); });
  });
  if (!spawned.ok()) statusLine_->SetText("Failed to connect to game server");
}

void BrowserScreen::SetGames(std::vector<wire::ListedGame> games) {
  games_ = std::move(games);
  const int count = static_cast<int>(games_.size());
  // Selection 5 in a listing of 3 becomes 2. An empty listing gives -1, no game at all, which
  // RenderList and ChooseListEntry both allow for.
  if (selectedGame_ >= count) selectedGame_ = count - 1;
  RenderList();
}

// i is not checked here: RenderList highlights nothing for an index outside the list, and
// ChooseListEntry tests the range before joining.
void BrowserScreen::SelectGame(int i) {
  selectedGame_ = i;
  RenderList();
}

void BrowserScreen::RenderList() {
  std::string out = Rule("┌", "┐") + "\n";
  // 25 cells for the name and 7 for the players make up the 32 of kListInner; the three have to
  // change together.
  out += "│" + PadRight("Game", 25) + "Players" + "│\n";
  out += Rule("├", "┤") + "\n";
  // The window of entries follows the selection, moving only as far as it must.
  const int n = static_cast<int>(games_.size());
  const int rows = listRows_;
  // With 12 games in 10 rows, selecting index 11 moves the top to 11 - 10 + 1 = 2, so 2 to 11 are
  // shown. The clamp then brings a top of -1 (no selection) back to 0 and pulls the window up when
  // the listing has shrunk.
  if (selectedGame_ < listTop_) listTop_ = selectedGame_;
  if (selectedGame_ >= listTop_ + rows) listTop_ = selectedGame_ - rows + 1;
  listTop_ = std::clamp(listTop_, 0, std::max(0, n - rows));
  const auto first = static_cast<std::size_t>(listTop_);
  const std::size_t end = std::min(games_.size(), first + static_cast<std::size_t>(rows));
  for (std::size_t i = first; i < end; ++i) {
    const wire::ListedGame& g = games_[i];
    const bool highlight = entry_ == 0 && static_cast<int>(i) == selectedGame_;
    out += "│";
    if (highlight) out += "[#000000:#FFFFFF]";
    // Repaired before padding so that the runes are counted right, and escaped after it, because
    // escape characters take no cells. The colour tags are added outside the escaping, or they
    // would show as text.
    out += widgets::EscapeMarkup(PadRight(utf8::Repair(g.Name), 25) + PadLeft(PlayerText(g), 7));
    if (highlight) out += "[-:-]";
    out += "│\n";
  }
  // Blank rows keep the frame at full height: 2 games in 10 rows leave 8 of them.
  for (std::size_t i = end - first; i < static_cast<std::size_t>(rows); ++i)
    out += "│" + std::string(kListInner, ' ') + "│\n";
  out += Rule("└", "┘");
  gameList_->SetText(out);
}

void BrowserScreen::ResetForm() {
  fields_[0]->SetText("brikal");
  fields_[1]->SetText("0");
  fields_[2]->SetText("0");
}

// An empty return means the key is used up; a key handed back goes on to the focused widget, which
// is how typing reaches the fields.
Passed BrowserScreen::Key(const widgets::KeyEvent& ev) {
  if (ev.key == widgets::KeyEscape) {
    if (part_ == Part::kList) {
      host_.ShowTitleMenu(MenuMain);
    } else {
      host_.ShowBrowser(false);
    }
    return std::nullopt;
  }
  // Tab stops at either end and does not wrap around. The form has five stops (0 to 4), the other
  // two parts four (0 to 3).
  if (ev.key == widgets::KeyTab || ev.key == widgets::KeyBacktab) {
    // Through the list and the buttons, or the fields and the buttons.
    entry_ = std::clamp(entry_ + (ev.key == widgets::KeyTab ? 1 : -1), 0, part_ == Part::kForm ? 4 : 3);
    Focus();
    // The highlight depends on entry_, so it has to be drawn again when the player enters or
    // leaves the list.
    if (part_ == Part::kList) RenderList();
    return std::nullopt;
  }
  switch (part_) {
    case Part::kList: return ListKey(ev);
    case Part::kForm: return FormKey(ev);
    default: return AddressKey(ev);
  }
}

// Enter joins, but on Cancel.
Passed BrowserScreen::AddressKey(const widgets::KeyEvent& ev) {
  if (ev.key != widgets::KeyEnter) return ev;
  if (entry_ == 2) {
    host_.ShowBrowser(false);
  } else {
    JoinByAddress();
  }
  return std::nullopt;
}

void BrowserScreen::JoinByAddress() {
  auto address = JoinAddress(address_[0]->GetText(), address_[1]->GetText());
  // A bad address changes nothing but the status: the client keeps its present server and no join
  // is sent.
  if (!address.ok()) {
    addressStatus_->SetText(address.error().message);
    return;
  }
  addressStatus_->SetText("");
  // Set before ShowServer, so that the footer names the new server; later fetches and joins use it
  // as well.
  shared_.connect = address.value();
  frame_.ShowServer();
  // Failing to save is only logged, and the join goes ahead.
  if (Status saved = shared_.settings.SaveServer(address.value()); !saved.ok()) host_.LogMessage(saved.error().message);
  JoinRequest any{.gameID = 0};
  any.address = address.value();
  any.backOnFailure = true;
  shared_.join.TrySend(std::move(any));
}

Passed BrowserScreen::ListKey(const widgets::KeyEvent& ev) {
  if (ev.key == widgets::KeyEnter) {
    ChooseListEntry();
    return std::nullopt;
  }
  const bool onList = entry_ == 0;
  // Letters count only on the list, since on a button they belong to the focused widget. Arrow
  // keys are used up on a button too, but move nothing there.
  const bool up = ev.key == widgets::KeyUp || (onList && IsRune(ev, U'k'));
  if (up || ev.key == widgets::KeyDown || (onList && IsRune(ev, U'j'))) {
    if (onList) {
      if (up && selectedGame_ > 0) --selectedGame_;
      // The size is made an int before 1 is taken off: an empty list gives -1 and the selection
      // stays put, where an unsigned size would wrap.
      if (!up && selectedGame_ < static_cast<int>(games_.size()) - 1) ++selectedGame_;
      RenderList();
    }
    return std::nullopt;
  }
  if (onList && IsRune(ev, U'r')) {
    Refresh();
    return std::nullopt;
  }
  return ev;
}

// Enter on one of the three fields is used up without effect; only the buttons act on it.
Passed BrowserScreen::FormKey(const widgets::KeyEvent& ev) {
  if (ev.key != widgets::KeyEnter) return ev;
  if (entry_ == 3) {
    host_.ShowBrowser(false);
  } else if (entry_ == 4) {
    // The limits are passed on as the texts typed; nothing is parsed here.
    JoinRequest made{.gameID = kJoinNewGame, .name = fields_[0]->GetText(), .maxPlayers = fields_[1]->GetText(), .speedLimit = fields_[2]->GetText()};
    made.address = shared_.connect;
    shared_.join.TrySend(std::move(made));
  }
  return std::nullopt;
}

void BrowserScreen::ChooseListEntry() {
  switch (entry_) {
    case 0:
      // Guards against the -1 that an empty listing leaves. The request carries the game's ID, not
      // its place in the list.
      if (selectedGame_ >= 0 && selectedGame_ < static_cast<int>(games_.size())) {
        JoinRequest chosen{.gameID = games_[static_cast<std::size_t>(selectedGame_)].ID};
        chosen.address = shared_.connect;
        shared_.join.TrySend(std::move(chosen));
      }
      return;
    case 1:
      // New Game starts from the defaults each time, while Join by IP below clears only its status
      // and keeps host and port.
      ResetForm();
      ShowPart(Part::kForm);
      return;
    case 2:
      addressStatus_->SetText("");
      ShowPart(Part::kAddress);
      return;
    default: host_.ShowTitleMenu(MenuMain); return;
  }
}

}  // namespace brikal::client
