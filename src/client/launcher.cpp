// Game launcher and shutdown.
#include "client/launcher.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/fatal.h"
#include "net/address.h"
#include "game/join.h"
#include "game/player.h"
#include "mino/rules.h"

namespace brikal::client {
namespace {

// Takes the whole string or nothing: from_chars accepts no leading space or plus sign, and p must
// reach end, so "12" gives 12 while " 12", "+12", "3.5" and the empty string give nullopt. A
// number beyond int64_t is refused through ec.
std::optional<int64_t> ParseInteger(const std::string& text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return v;
}

// Keeps empty pieces, so an index into the result matches the token's place in the input: "1,,2"
// gives "1", "" and "2". An empty string gives one empty piece, not none.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t i = s.find(sep, start);
    out.push_back(s.substr(start, i == std::string::npos ? std::string::npos : i - start));
    if (i == std::string::npos) return out;
    start = i + 1;
  }
}

// The practice game against the computer: the practice server's first permanent game, whose
// matches start once two play, end with a winner and start again, as online.
constexpr int64_t kComputerGame = 1;
// Among how many of the best places a mistake of a -bot-mistakes rate picks.
constexpr int kMistakeChoices = 6;

// The practice server's durations: the client's, but nobody is removed for idling there (a
// player reading the menu in a game against the computer, which cannot pause, stays in it).
server::Timing PracticeTiming(const server::Timing& client) {
  server::Timing t = client;
  t.idleLimit = std::chrono::hours(24 * 365);
  return t;
}

Result<std::string> MakeTempDir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and tmpl holds
  // the real name afterwards.
  std::string tmpl = (base / "brikalXXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    return Error{"mkdtemp " + tmpl + ": " + std::generic_category().message(errno)};
  return tmpl;
}

// Says goodbye to the server (online games) and closes once that line has gone.
void EndConnection(const net::ConnPtr& conn, bool practice) {
  if (!conn) return;
  // The practice server goes away with the game and a terminated connection has nobody to tell, so
  // neither gets the farewell line.
  if (practice || conn->Terminated()) return conn->Close();
  conn->Write(std::make_shared<wire::GameCommandDisconnect>());
  conn->CloseWhenWritten();
}

}  // namespace

int PrefillCells(mino::Matrix& m, const std::string& cells) {
  // Every token is parsed before the matrix is locked, so a bad one leaves the matrix unchanged:
  // "1,x" returns 1 and fills nothing. Empty cells count as one bad token and return 0, which is
  // why PrefillMatrix checks for an empty option first.
  const std::vector<std::string> tokens = Split(cells, ',');
  std::vector<int64_t> values;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    auto v = ParseInteger(tokens[i]);
    if (!v) return static_cast<int>(i);
    values.push_back(*v);
  }
  mino::MatrixLock lock(m);
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) mino::SetBlock(m, values[i], values[i + 1], mino::BlockGarbage);
  return -1;
}

void RemoveAll(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  // With an error_code, remove_all reports filesystem errors there instead of throwing, so a
  // directory that is already gone is no problem.
  std::filesystem::remove_all(path, ec);
}

Launcher::Launcher(Shared& shared, Gui& gui, Options options)
    : shared_(shared), gui_(gui), options_(std::move(options)) {}

// Ends what is left in order: computer players, connection, server, then the log queue, whose
// closing lets the log task finish so that Join can return. After Shutdown the server may still be
// held here and gets its Stop now.
Launcher::~Launcher() {
  StopBots();
  std::unique_ptr<server::Server> server;
  {
    MutexLock lock(mu_);
    server = std::move(server_);
    if (conn_) conn_->Close();
  }
  if (server) server->Stop();
  if (auto logger = server ? server->Logger() : nullptr) logger->Close();
  serverLog_.Join();
  RemoveAll(TempDir());
}

// Choices are handled one at a time on the calling task, so a join that waits for its game to
// start holds back the next choice.
void Launcher::Run() {
  while (auto request = shared_.join.Recv()) Launch(*request);
}

std::string Launcher::TempDir() const {
  MutexLock lock(mu_);
  return tempDir_;
}

std::vector<bot::BotPlayerPtr> Launcher::Bots() const {
  MutexLock lock(mu_);
  return bots_;
}

void Launcher::StopBots() {
  // Swapping leaves bots_ empty, so LeaveGame, Shutdown and the destructor can each call this and
  // find only bots nobody else has taken. Stop runs without mu_ held.
  std::vector<bot::BotPlayerPtr> bots;
  {
    MutexLock lock(mu_);
    bots.swap(bots_);
  }
  for (const bot::BotPlayerPtr& b : bots) b->Stop();
}

void Launcher::StartBots(const std::string& socket, const JoinRequest& request) {
  for (int i = 1; i <= request.bots; ++i) {
    auto conn = net::Connect(socket, shared_.exec.loops, shared_.timing.server.conn);
    if (!conn.ok()) fatal("failed to start a computer player: " + conn.error().message);
    bot::BotPlayer::Options o;
    o.name = bot::BotName(i, request.level);
    o.gameID = kComputerGame;
    o.level = bot::Settings(request.level);
    // The speed divides the bot's delays and is held to 1..100, which also rules out a division by
    // zero: a thinkMs of 300 at speed 4 becomes 75, and the max below keeps at least 1.
    const int speed = static_cast<int>(std::clamp<int64_t>(options_.botSpeed, 1, 100));
    o.level.thinkMs = std::max(1, o.level.thinkMs / speed);
    o.level.paceMs = std::max(1, o.level.paceMs / speed);
    // A negative rate keeps the level's own mistakes; a rate of 250 counts as 100.
    if (options_.botMistakes >= 0) {
      o.level.mistakePercent = static_cast<int>(std::min<int64_t>(options_.botMistakes, 100));
      o.level.mistakeChoices = std::max(o.level.mistakeChoices, kMistakeChoices);
    }
    // Adding i gives two bots different seeds even when the clock reads the same for both.
    o.seed = static_cast<uint64_t>(game::UnixNanos(std::chrono::system_clock::now())) + static_cast<uint64_t>(i);
    auto b = bot::BotPlayer::Start(conn.value(), o, shared_.exec.timers, shared_.timing.server.game);
    // Each bot is listed as soon as it has started, so StopBots and Bots see those running so far.
    MutexLock lock(mu_);
    bots_.push_back(std::move(b));
  }
}

void Launcher::RetirePracticeServer() {
  std::unique_ptr<server::Server> server;
  std::string dir;
  {
    MutexLock lock(mu_);
    server = std::move(server_);
    dir = std::move(tempDir_);
    // A moved-from string has an unspecified value; clearing it makes TempDir report that there is
    // no directory.
    tempDir_.clear();
  }
  if (server) {
    server->StopListening();
    server->Stop();
    // The log task reads until Recv yields no line, so the queue is closed before the Join that
    // waits for the task.
    if (auto logger = server->Logger()) logger->Close();
    serverLog_.Join();
  }
  RemoveAll(dir);
}

// Launch calls this before every choice, so it must also work with no game running: a null
// connection, game or server is skipped. The current game is withdrawn first, so that CurrentGame
// no longer hands out a game that is being shut down.
void Launcher::LeaveGame() {
  game::ClientGamePtr g = shared_.CurrentGame();
  shared_.SetCurrentGame(nullptr);
  net::ConnPtr conn;
  bool practice = false;
  {
    MutexLock lock(mu_);
    conn = std::move(conn_);
    conn_ = nullptr;
    // Must be read before RetirePracticeServer empties server_, because a non-null server_ is what
    // tells a practice game from an online one.
    practice = server_ != nullptr;
  }
  EndConnection(conn, practice);
  if (g) g->Shutdown();
  StopBots();
  RetirePracticeServer();
}

void Launcher::Launch(const JoinRequest& request) {
  LeaveGame();
  if (request.gameID == kJoinLeave) return;
  shared_.gameInProgress.store(true);
  // Only a game alone pauses: the computer players and the server's clocks go on.
  shared_.practice.store(request.gameID == kJoinPractice && request.bots <= 0);
  gui_.app->QueueUpdateDraw([this] { gui_.SetTitleVisible(false); });
  if (request.gameID >= 0 || request.gameID == kJoinNewGame) {
    LaunchOnline(request);
  } else {
    LaunchPractice(request);
  }
}

void Launcher::LaunchPractice(const JoinRequest& request) {
  auto server = server::Server::NewServer({}, shared_.logLevel, shared_.exec, PracticeTiming(shared_.timing.server));
  auto lines = std::make_shared<server::LogLines>(server::kServerLogQueue);
  server->SetLogger(lines);
  const bool show = options_.debug || options_.verbose;
  // The task shares ownership of the queue and takes lines off it even when show is false, so that
  // unshown lines do not pile up.
  auto logTask = Task::Start([this, lines, show](const StopToken&) {
    while (auto line = lines->Recv())
      if (show) gui_.LogMessage("Local server: " + *line);
  });
  if (!logTask.ok()) fatal(logTask.error().message);

  auto dir = MakeTempDir();
  if (!dir.ok()) fatal(dir.error().message);
  const std::string socket = (std::filesystem::path(dir.value()) / "brikal.sock").string();
  {
    MutexLock lock(mu_);
    // Recorded before the server listens, so that Shutdown can find and remove the directory from
    // here on.
    tempDir_ = dir.value();
  }
  if (Status listening = server->ListenInBackground(socket); !listening.ok()) fatal(listening.error().message);
  {
    MutexLock lock(mu_);
    // From here on LeaveGame and Shutdown treat the game as practice. The local server pointer is
    // null after the move.
    server_ = std::move(server);
    serverLog_ = std::move(logTask.value());
  }

  auto conn = net::Connect(socket, shared_.exec.loops, shared_.timing.server.conn);
  if (!conn.ok()) fatal("failed to create local game: " + conn.error().message);
  {
    MutexLock lock(mu_);
    // Stored before the wait for the join, so that Shutdown can close the connection meanwhile; a
    // wait that ends without a game is handled below.
    conn_ = conn.value();
  }
  // Against the computer the player's join goes first, then the bots', on their own
  // connections; the match starts once two have joined, after the server's countdown.
  const bool computer = request.bots > 0;
  game::Joining joining(conn.value(), shared_.PlayerName(), computer ? kComputerGame : kJoinPractice, nullptr,
                        shared_.gameLog, shared_.changes, shared_.exec.timers, shared_.timing.server.game);
  if (computer) StartBots(socket, request);
  auto joined = joining.Wait();
  if (!joined.ok()) fatal("failed to join local game: " + joined.error().message);
  if (!joined.value()) {
    if (shared_.done.Requested()) return;  // quit during the countdown of a game against the computer
    fatal("failed to join local game: the connection closed");
  }
  Adopt(conn.value(), joined.value());
  PrefillMatrix(joined.value());
}

void Launcher::PrefillMatrix(const game::ClientGamePtr& g) {
  if (options_.matrix.empty()) return;
  const std::string prefill = std::move(options_.matrix);
  options_.matrix.clear();  // the first practice game only
  game::PlayerPtr local = g->game->FindPlayer(g->LocalPlayer);
  if (!local || !local->Matrix) return;
  const int bad = PrefillCells(*local->Matrix, prefill);
  // The token number counts from 0, so "1,x" is reported as token #1.
  if (bad >= 0) fatal("failed to parse custom matrix on token #" + std::to_string(bad));
  local->Matrix->AnnounceChange();
}

void Launcher::LaunchOnline(const JoinRequest& request) {
  const std::string address = request.address.empty() ? shared_.connect : request.address;
  if (net::NetworkAndAddress(address).network != "unix") gui_.LogMessage("* Connecting to " + address + "...");
  auto conn = net::Connect(address, shared_.exec.loops, shared_.timing.server.conn);
  if (!conn.ok()) return FailJoin(request, conn.error().message);
  {
    MutexLock lock(mu_);
    conn_ = conn.value();
  }
  wire::ListedGame listing;
  const wire::ListedGame* listingPtr = nullptr;
  int64_t gameID = request.gameID;
  if (request.gameID == kJoinNewGame) {
    listing.Name = game::GameName(request.name);
    // Text that is not a whole number, an empty field included, becomes 0, while "8" gives 8.
    listing.MaxPlayers = ParseInteger(request.maxPlayers).value_or(0);
    listing.SpeedLimit = ParseInteger(request.speedLimit).value_or(0);
    listingPtr = &listing;
    gameID = 0;
  }
  auto joined = game::JoinGame(conn.value(), shared_.PlayerName(), gameID, listingPtr, shared_.gameLog, shared_.changes,
                               shared_.exec.timers, shared_.timing.server.game);
  if (!joined.ok()) return FailJoin(request, "failed to connect to " + address + ": " + joined.error().message);
  if (!joined.value()) {
    if (shared_.done.Requested()) return;  // the player quit while waiting for the start
    return FailJoin(request, "failed to connect to server");
  }
  Adopt(conn.value(), joined.value());
}

void Launcher::FailJoin(const JoinRequest& request, const std::string& why) {
  if (!request.backOnFailure) fatal(why);
  // Also closes the connection LaunchOnline may have stored in conn_ before the join failed.
  LeaveGame();
  shared_.gameInProgress.store(false);
  // The form shows the address already and has two short rows: the cause's last part.
  const std::size_t cause = why.rfind(": ");
  const std::string text = "Cannot connect" + (cause == std::string::npos ? std::string() : why.substr(cause));
  gui_.app->QueueUpdateDraw([this, text] { gui_.ShowJoinFailure(text); });
}

void Launcher::Adopt(net::ConnPtr conn, game::ClientGamePtr g) {
  // Set before SetCurrentGame publishes the game, so that its readers find the log level in place.
  g->game->LogLevel.store(shared_.logLevel);
  {
    MutexLock lock(mu_);
    conn_ = std::move(conn);
  }
  shared_.SetCurrentGame(std::move(g));
  gui_.PostDraw(Redraw::All);
}

// May run while Launch is still busy on another task, so it copies conn_ and tempDir_ and leaves
// ownership with the launcher. The server only stops listening here; its Stop and the log task's
// Join are left to RetirePracticeServer or the destructor.
void Launcher::Shutdown() {
  net::ConnPtr conn;
  bool practice = false;
  std::string dir;
  {
    MutexLock lock(mu_);
    conn = conn_;
    practice = server_ != nullptr;
    dir = tempDir_;
  }
  EndConnection(conn, practice);
  StopBots();
  {
    MutexLock lock(mu_);
    // Called with mu_ held, so that RetirePracticeServer cannot take and destroy the server in the
    // middle of the call.
    if (server_) server_->StopListening();
  }
  RemoveAll(dir);
}

}  // namespace brikal::client
