// Game: the record both ends share, its roster and matches, its log and its writes.
#include "game/game.h"

#include <cstdarg>
#include <cstdio>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "mino/bag.h"

namespace brikal::game {

using std::chrono::steady_clock;
using std::chrono::system_clock;

namespace {

// Works on single bytes and accepts ASCII only, so each byte of a multi-byte UTF-8 character fails
// both tests and is dropped.
bool GameNameChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_-!@#$%^&*+=,./?()[]{};:<>'\" ").find(c) != std::string_view::npos;
}

// Counted in bytes, which equals characters here because only ASCII gets past GameNameChar; the
// cut in GameName therefore cannot split a character.
constexpr std::size_t kMaxGameName = 24;

}  // namespace

std::string GameName(std::string_view text) {
  std::string out;
  // White space is trimmed before the filter runs, so a space next to a dropped character stays:
  // "é Bob" gives " Bob", while "é" alone leaves nothing and gives "brikal".
  for (char c : utf8::TrimSpace(text)) {
    if (GameNameChar(c)) out.push_back(c);
  }
  if (out.empty()) return "brikal";
  if (out.size() > kMaxGameName) out.resize(kMaxGameName);
  return out;
}

int64_t UnixNanos(system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool MatrixOver(const std::shared_ptr<mino::Matrix>& m) {
  if (!m) return true;
  mino::MatrixLock l(*m);
  return m->GameOver;
}

// ---------------------------------------------------------------------------------------
// Creation.

Game::Game(Private, int rank, std::vector<mino::Mino> minos, LogQueuePtr log, event::ChangeSignalPtr changeSignal,
           const Timing& timing)
    : Event(std::make_shared<event::EventQueue>(kEventQueue)),
      changes(std::move(changeSignal)),
      logger(std::move(log)),
      Rank(rank),
      Minos(std::move(minos)),
      FallTime(timing.fallTime),
      timing_(timing) {}

Result<GamePtr> NewGame(int rank, LogQueuePtr logger, event::ChangeSignalPtr changes, const Timing& timing) {
  auto minos = mino::Generate(rank);
  if (!minos.ok()) return minos.error();
  // Private can be named only by Game and its friends, so the constructor can be public for
  // make_shared while NewGame stays the way to create a game.
  return std::make_shared<Game>(Game::Private{}, rank, std::move(minos.value()), std::move(logger), std::move(changes),
                                timing);
}

void Game::SetMatrixClock(mino::Clock clock) { matrixClock_ = std::move(clock); }

void Game::SetMatrixTimers(std::function<std::unique_ptr<TimerGroup>()> make) { matrixTimers_ = std::move(make); }

void Game::PostChange(event::Change c) {
  if (changes) changes->Post(c);
}

// ---------------------------------------------------------------------------------------
// Logging.

void Game::LogLine(int level, std::string_view line) {
  if (!Logs(level)) return;
  // The flag spares the mutex when there is no sink. sink_ is tested again under the mutex because
  // SetLogSink may have cleared it in between; the line then goes to the queue.
  if (hasSink_.load()) {
    std::lock_guard l(sinkMu_);
    if (sink_) {
      // Runs with sinkMu_ held, so a sink must not log to this game or call SetLogSink: the mutex
      // is not recursive.
      sink_(EscapeControls(line));
      return;
    }
  }
  if (logger) logger->Send(EscapeControls(line));
}

void Game::SetLogSink(LogSink sink) {
  // Waits for a sink call in progress to end, which is what lets the caller drop whatever the
  // previous sink used.
  std::lock_guard l(sinkMu_);
  sink_ = std::move(sink);
  hasSink_.store(static_cast<bool>(sink_));
}

void Game::Logf(int level, const char* format, ...) {
  if (!Logs(level)) return;
  va_list ap;
  va_start(ap, format);
  va_list copy;
  // Measuring consumes an argument list, so it gets a copy and ap stays fresh for the real
  // formatting. "%d" with 42 measures 2; the second call is given 3 bytes, the last for the
  // terminator that the string already has room for. A format error (negative n) logs an empty
  // line.
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, ap);
  va_end(ap);
  LogLine(level, line);
}

// ---------------------------------------------------------------------------------------
// Roster.

PlayerPtr Game::FindPlayer(int64_t id) const {
  std::lock_guard l(rosterMu_);
  auto it = Players.find(id);
  return it == Players.end() ? nullptr : it->second;
}

// Writers hold both the game's lock and rosterMu_, so a reader needs just one of them. The count
// is stored in the same step to stay in line with the map.
void Game::setRosterL(int64_t id, PlayerPtr player) {
  std::lock_guard l(rosterMu_);
  if (player) {
    Players[id] = std::move(player);
  } else {
    Players.erase(id);
  }
  playerCount_.store(static_cast<int64_t>(Players.size()));
}

bool Game::AddPlayerL(const PlayerPtr& player) {
  if (!player || player->ID == 0) return false;
  // An ID already in the roster is taken over: the new player replaces the old one.
  setRosterL(player->ID, player);

  const int64_t previewH = Rank > 2 ? Rank - 2 : 0;
  if (!stateOnly_) player->Preview = mino::NewMatrix(Rank, previewH, 0, Event, changes, mino::MatrixPreview,
                                                     timing_.playfield);
  player->Matrix = mino::NewMatrix(kPlayfieldWidth, kPlayfieldHeight, kPlayfieldBuffer, Event, changes,
                                   mino::MatrixStandard, timing_.playfield);
  if (stateOnly_) player->Matrix->KeepStateOnly();
  // Started stays true after game over until ResetL, so a player arriving between the two is
  // marked out as well.
  const bool arrivedLate = Started;
  for (const auto& m : {player->Preview, player->Matrix}) {
    if (!m) continue;
    if (matrixClock_) m->SetClock(matrixClock_);
    // Called once per playfield, so the preview and the matrix never share a timer group.
    if (matrixTimers_) m->SetTimers(matrixTimers_());
  }
  for (const auto& m : {player->Preview, player->Matrix}) {
    if (!m) continue;
    mino::MatrixLock l(*m);
    m->SetNameAndTotalsL(player->Name, m->GarbageSent, m->GarbageReceived);
    // Arrived during a match: watches until the next one.
    if (arrivedLate && m == player->Matrix) m->MarkOutL();
  }
  return true;
}

PlayerPtr Game::RemovePlayerL(int64_t id) {
  if (id < 0) return nullptr;
  auto it = Players.find(id);
  if (it == Players.end()) return nullptr;
  PlayerPtr gone = it->second;
  setRosterL(id, nullptr);
  return gone;
}

// ---------------------------------------------------------------------------------------
// Sending.

void GameMutex::Post(std::vector<net::ConnPtr> to, wire::CommandPtr line) {
  if (to.empty() || !line) return;
  outbox_.push_back({std::move(to), std::move(line)});
}

void GameMutex::Unlock() {
  if (delivering_ || outbox_.empty()) {
    mu_.Unlock();
    return;
  }
  delivering_ = true;
  for (;;) {
    std::vector<Outgoing> batch;
    batch.swap(outbox_);
    mu_.Unlock();
    // Write never waits: at worst a peer past its bound is closed.
    for (const Outgoing& o : batch) {
      for (const net::ConnPtr& c : o.to) c->Write(o.line);
    }
    batch.clear();  // the last references to closed connections go outside the lock
    mu_.Lock();
    // Emptiness is checked and delivering_ cleared under one hold of the lock, so no line can slip
    // in between and be left without a deliverer.
    if (outbox_.empty()) {
      delivering_ = false;
      mu_.Unlock();
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Matches.

bool Game::BeginL(int64_t seed, TimePoint now, std::vector<int64_t>& failed) {
  if (gameOver || Started) return false;
  Started = true;
  TimeStarted = now;
  // The time-based value is chosen before Seed is stored, so Seed holds the number the bags really
  // use.
  if (seed == 0) seed = UnixNanos(system_clock::now());
  Seed = seed;

  for (const auto& [id, p] : Players) {
    // Each player gets a separate bag from the same seed, so all draw the same sequence at their
    // own pace. A player's preview and matrix share one bag.
    auto bag = mino::NewBag(Seed, Minos, kPlayfieldWidth);
    if (!bag) fatal("failed to start game: failed to create bag: no bag");
    if (p->Preview) p->Preview->AttachBag(bag);
    if (p->Matrix) p->Matrix->AttachBag(bag);
  }
  for (const auto& [id, p] : Players) {
    // A player without a matrix counts as failed too. Failures do not stop the start: BeginL still
    // returns true.
    if (!p->Matrix || !p->Matrix->TakePiece()) failed.push_back(id);
  }
  for (int64_t id : failed) {
    Logf(0, "Failed to take piece while starting game for player %lld", static_cast<long long>(id));
  }
  Logf(1, "Starting game %lld", static_cast<long long>(Seed));
  PostChange(event::Change::Game);
  return true;
}

void Game::ResetL() {
  LogLine(1, "Resetting...");
  Started = false;
  TimeStarted = TimePoint{};
  // Clearing the flag touches no playfield and announces nothing; the loop below resets them and
  // one change is posted at the end. Seed keeps its last value.
  setGameOverL(false);
  for (const auto& [id, p] : Players) {
    p->Score.store(0);
    if (p->Matrix) p->Matrix->Reset();
    if (p->Preview) p->Preview->Reset();
  }
  PostChange(event::Change::Game);
}

void Game::setGameOverL(bool flag) {
  // Repeating the current value does nothing, so playfields are ended and the change announced
  // only on the step from false to true.
  if (gameOver == flag) return;
  gameOver = flag;
  if (!flag) return;
  for (const auto& [id, p] : Players) {
    if (p->Matrix) p->Matrix->SetGameOver();
  }
  PostChange(event::Change::Game);
}

}  // namespace brikal::game
