// Game: the record, its roster and matches, its log, the timed tasks of both ends, the
// client's command processing and the client's join handshake.
#include "game/game.h"

#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/saturate.h"
#include "base/scheduler.h"
#include "base/utf8.h"
#include "wire/codec.h"
#include "mino/bag.h"

namespace brikal::game {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// ---------------------------------------------------------------------------------------
// Timers: a game's timed work as entries of a scheduler. Periodic jobs (distribution pass,
// garbage delivery, dropping closed players, the client's playfield sender) and one-shot
// delays (closing a kicked player's connection, restarts) are entries at deadlines, so a
// game never needs a thread per delay; a server game not even one of its own, since all of
// them share one scheduler. No lock is held while a job runs.
//
// Once the game is terminated (Wind) only the kept jobs, the delayed closes, still run. Stop
// (the game is destroyed) cancels every entry, waits for the running ones and runs the kept
// jobs at once; no job of the game runs after it.
class Timers {
 public:
  using Job = std::function<void()>;
  // A periodic job answers whether it wants to run again.
  using Periodic = std::function<bool()>;

  Timers(std::shared_ptr<Scheduler> scheduler, Duration slack) : group_(std::move(scheduler), slack) {}

  void At(TimePoint when, Job job, bool keep = false) {
    std::unique_lock l(mu_);
    if (ended_) {
      // Stopped: a kept job still happens.
      l.unlock();
      if (keep) job();
      return;
    }
    if (winding_ && !keep) return;
    if (!keep) {
      group_.At(when, [this, job = std::move(job)] {
        if (!wound()) job();
      });
      return;
    }
    const uint64_t id = nextKept_++;
    kept_.emplace(id, std::move(job));
    group_.At(when, [this, id] {
      Job j;
      {
        std::lock_guard g(mu_);
        auto it = kept_.find(id);
        if (it == kept_.end()) return;
        j = std::move(it->second);
        kept_.erase(it);
      }
      j();
    });
  }

  // fn first runs one period from now, then every period (as a ticker: missed periods are
  // not made up) until it answers false.
  void Every(Duration period, Periodic fn) { schedule(steady_clock::now() + period, period, std::move(fn)); }

  // Drops the jobs that are not kept: they do nothing when their time comes.
  void Wind() {
    std::lock_guard l(mu_);
    winding_ = true;
  }

  void Stop() {
    {
      std::lock_guard l(mu_);
      ended_ = true;
    }
    group_.Close();
    std::map<uint64_t, Job> kept;
    {
      std::lock_guard l(mu_);
      kept.swap(kept_);
    }
    for (auto& [id, j] : kept) j();
  }

 private:
  bool wound() {
    std::lock_guard l(mu_);
    return winding_;
  }

  void schedule(TimePoint when, Duration period, Periodic fn) {
    At(when, [this, when, period, fn = std::move(fn)]() mutable {
      if (!fn()) return;
      TimePoint next = when + period;
      const TimePoint now = steady_clock::now();
      if (next <= now) next = now + period;
      schedule(next, period, std::move(fn));
    });
  }

  std::mutex mu_;
  std::map<uint64_t, Job> kept_;  // guarded by mu_: kept jobs not yet run
  uint64_t nextKept_ = 0;         // guarded by mu_
  bool winding_ = false, ended_ = false;  // guarded by mu_
  Scheduler::Group group_;
};

// The scheduler of every server game of the process: made by the first game, ended with the
// last one, so no thread of it outlives the games. Two workers stay (one runs a job while the
// other waits for the next deadline); a job that blocks for long makes it add workers for a
// while rather than hold up the other games.
constexpr int kServerWorkers = 2;
constexpr int kServerMaxWorkers = 32;

Result<std::shared_ptr<Scheduler>> ServerScheduler() {
  static std::mutex mu;
  static std::weak_ptr<Scheduler> shared;
  std::lock_guard l(mu);
  if (auto s = shared.lock()) return s;
  auto s = Scheduler::Start(kServerWorkers, kServerMaxWorkers);
  if (s.ok()) shared = *s;
  return s;
}

// The server's UpdateMatrix lines of the last distribution pass, kept so that each pass
// encodes once for all its recipients and an unchanged playfield is not encoded again.
// Guarded by the game's lock.
struct DistributionLine {
  struct Seen {
    std::shared_ptr<mino::Matrix> matrix;  // held, so that its address is not reused
    uint64_t version = 0;
    mino::Matrix::JSONMark mark;  // the cells' part of its text
  };
  std::map<int64_t, Seen> seen;           // per player: the playfield encoded in texts
  std::map<int64_t, std::string> texts;   // per player: its encoding ("null" for none)
  std::vector<wire::CommandPtr> lines;          // empty until the first pass
};

// Client: the local playfield's time, which stands still while a practice game is paused,
// so that gravity, the lock delay, the combo timer and the garbage delay all resume where
// they were.
class PauseClock {
 public:
  TimePoint Now() const {
    MutexLock l(mu_);
    return (paused_ ? pausedAt_ : steady_clock::now()) - stood_;
  }
  bool Paused() const {
    MutexLock l(mu_);
    return paused_;
  }
  // False when it was in that state already.
  bool SetPaused(bool paused) {
    MutexLock l(mu_);
    if (paused == paused_) return false;
    paused_ = paused;
    if (paused) {
      pausedAt_ = steady_clock::now();
    } else {
      stood_ += steady_clock::now() - pausedAt_;
    }
    return true;
  }

 private:
  mutable Mutex mu_;
  bool paused_ GUARDED_BY(mu_) = false;
  TimePoint pausedAt_ GUARDED_BY(mu_){};
  Duration stood_ GUARDED_BY(mu_){};
};

// A wake of gravity that is not a move: the pause changed, the interval runs on.
constexpr int kGravityWake = 1;

struct Game::Tasks {
  std::unique_ptr<Timers> timers;  // made by NewGame
  std::shared_ptr<PauseClock> clock = std::make_shared<PauseClock>();  // client
  DistributionLine distribution;
  Task events;    // client, from the first match
  TimePoint garbageOrigin{};  // server: the delivery ticks are this plus whole periods
  bool garbageArmed = false;  // server: a delivery pass is scheduled; guarded by the game's lock
  Task gravity;   // client, from the first match
  Task commands;  // client, from the join
  bool firstMatchStarted = false;  // guarded by the game's lock
  std::once_flag shutdown;
};

// ---------------------------------------------------------------------------------------
// Names.

namespace {

bool GameNameChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_-!@#$%^&*+=,./?()[]{};:<>'\" ").find(c) != std::string_view::npos;
}

constexpr std::size_t kMaxGameName = 24;

int64_t UnixNanos(system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

template <typename T>
std::shared_ptr<T> Make() {
  return std::make_shared<T>();
}

// "1h2m0s", "5m0s", "0s": whole minutes of elapsed seconds, in the usual duration text.
std::string UptimeText(int64_t seconds) {
  constexpr int64_t kMaxSeconds = 9223372036;  // the longest duration that fits in nanoseconds
  seconds = Clamp(seconds, -kMaxSeconds, kMaxSeconds);
  int64_t minutes = seconds / 60;
  if (minutes == 0) return "0s";
  std::string out;
  if (minutes < 0) {
    out = "-";
    minutes = -minutes;
  }
  const int64_t h = minutes / 60, m = minutes % 60;
  if (h > 0) out += std::to_string(h) + "h";
  out += std::to_string(m) + "m0s";
  return out;
}

// An event as a debugging line.
std::string EventText(const event::Event& e) {
  std::string s = "{Kind:";
  s += event::KindName(e.Kind);
  s += " Player:" + std::to_string(e.Player) + " Message:" + e.Message;
  switch (e.Kind) {
    case event::NicknameEvent: s += " Nickname:" + e.Nickname; break;
    case event::SendGarbageEvent: s += " Lines:" + std::to_string(e.Lines); break;
    case event::ScoreEvent: s += " Score:" + std::to_string(e.Score); break;
    default: break;
  }
  return s + "}";
}

// Writes a playfield field outside the matrix's own operations: under its lock, with the
// version bumped so that cached encodings are refreshed.
template <typename F>
void WithMatrix(const std::shared_ptr<mino::Matrix>& m, F&& f) {
  if (!m) return;
  std::lock_guard l(m->mu);
  f(*m);
  ++m->Version;
}

bool MatrixOver(const std::shared_ptr<mino::Matrix>& m) {
  if (!m) return true;
  std::lock_guard l(m->mu);
  return m->GameOver;
}

}  // namespace

std::string GameName(std::string_view text) {
  std::string out;
  for (char c : utf8::TrimSpace(text)) {
    if (GameNameChar(c)) out.push_back(c);
  }
  if (out.empty()) return "brikal";
  if (out.size() > kMaxGameName) out.resize(kMaxGameName);
  return out;
}

std::string ChatLine(const Game* game, int64_t player, std::string_view message) {
  if (player <= 0) return "* " + std::string(message);
  PlayerPtr p = game ? game->FindPlayer(player) : nullptr;
  return "<" + (p ? p->Name : std::string("Anonymous")) + "> " + std::string(message);
}

// ---------------------------------------------------------------------------------------
// Creation and teardown.

Game::Game(Private, int rank, std::vector<mino::Mino> minos, OutFn outFn, LogQueuePtr log,
           mino::DrawQueuePtr drawQueue, const Timing& timing)
    : Event(std::make_shared<event::EventQueue>(kEventQueue)),
      out(std::move(outFn)),
      draw(std::move(drawQueue)),
      logger(std::move(log)),
      Rank(rank),
      Minos(std::move(minos)),
      FallTime(timing.fallTime),
      server_(!out),
      timing_(timing),
      tasks_(std::make_unique<Tasks>()) {
  if (server_) {
    LocalPlayer = -1;
    // A server's playfields only take what clients send and never land a piece, so they have
    // nothing to post: the queue is closed from the start and the game needs no event task.
    Event->Close();
  }
}

Result<GamePtr> NewGame(int rank, OutFn out, LogQueuePtr logger, mino::DrawQueuePtr draw, const Timing& timing) {
  auto minos = mino::Generate(rank);
  if (!minos.ok()) return minos.error();
  auto g = std::make_shared<Game>(Game::Private{}, rank, std::move(minos.value()), std::move(out), std::move(logger),
                                  std::move(draw), timing);
  // A client game (one per process) keeps a worker of its own.
  auto scheduler = g->server_ ? ServerScheduler() : Scheduler::Start(0, 1);
  if (!scheduler.ok()) return scheduler.error();
  // Server games share their wake-ups through the timer slack; a client game has its own.
  g->tasks_->timers =
      std::make_unique<Timers>(std::move(scheduler.value()), g->server_ ? timing.timerSlack : Duration::zero());
  Game* raw = g.get();
  g->tasks_->timers->Every(timing.dropClosed, [raw] {
    raw->handleDropTerminatedPlayers();
    return !raw->Terminated.load();
  });
  return g;
}

Game::~Game() { Shutdown(); }

void Game::Shutdown() {
  std::call_once(tasks_->shutdown, [this] {
    tasks_->commands.RequestStop();  // closes the connection, which ends the command task
    tasks_->commands.Join();
    tasks_->gravity.RequestStop();
    tasks_->gravity.Join();
    if (tasks_->timers) tasks_->timers->Stop();
    Event->Close();  // ends the event task and any post still waiting for room
    tasks_->events.RequestStop();
    tasks_->events.Join();
  });
}

// ---------------------------------------------------------------------------------------
// Logging.

void Game::LogLine(int level, std::string_view line) {
  if (!Logs(level)) return;
  if (hasSink_.load()) {
    std::lock_guard l(sinkMu_);
    if (sink_) {
      sink_(EscapeControls(line));
      return;
    }
  }
  if (logger) logger->Send(EscapeControls(line));
}

void Game::SetLogSink(LogSink sink) {
  std::lock_guard l(sinkMu_);
  sink_ = std::move(sink);
  hasSink_.store(static_cast<bool>(sink_));
}

void Game::Logf(int level, const char* format, ...) {
  if (!Logs(level)) return;
  va_list ap;
  va_start(ap, format);
  va_list copy;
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

void Game::setRosterL(int64_t id, PlayerPtr player) {
  std::lock_guard l(rosterMu_);
  if (player) {
    Players[id] = std::move(player);
  } else {
    Players.erase(id);
  }
  playerCount_.store(static_cast<int64_t>(Players.size()));
}

void Game::AddPlayer(const PlayerPtr& player) {
  GameLock l(mu);
  AddPlayerL(player);
}

void Game::AddPlayerL(const PlayerPtr& player) {
  if (!player) return;
  int64_t id = player->ID;
  if (id == 0 && player->Conn) id = player->Conn->Player();
  if (id == 0) {
    if (!server_) return;
    id = nextPlayer;
    nextPlayer = SatAdd(nextPlayer, 1);
  }
  player->ID = id;
  if (player->Conn) player->Conn->SetPlayer(id);
  setRosterL(id, player);

  const int64_t previewH = Rank > 2 ? Rank - 2 : 0;
  // Only a client shows the next piece.
  if (!server_) player->Preview = mino::NewMatrix(Rank, previewH, 0, Event, draw, mino::MatrixPreview, timing_);
  player->Matrix = mino::NewMatrix(kPlayfieldWidth, kPlayfieldHeight, kPlayfieldBuffer, Event, draw,
                                   mino::MatrixStandard, timing_);
  const bool arrivedLate = Started;
  if (!server_) {
    for (const auto& m : {player->Preview, player->Matrix}) m->SetClock([clock = tasks_->clock] { return clock->Now(); });
  } else {
    player->Matrix->KeepStateOnly();  // neither drawn nor played here
  }
  WithMatrix(player->Preview, [&](mino::Matrix& m) { m.PlayerName = player->Name; });
  WithMatrix(player->Matrix, [&](mino::Matrix& m) {
    m.PlayerName = player->Name;
    if (arrivedLate) m.GameOver = true;  // arrived during a match: watches until the next one
  });
  if (!server_) return;

  auto ack = Make<wire::GameCommandJoinGame>();
  ack->PlayerID = id;
  WriteToL(player, ack);
  auto roster = Make<wire::GameCommandUpdateGame>();
  for (const auto& [pid, p] : Players) roster->Players[pid] = p->Name;
  WriteAllL(roster);
  if (Started) {
    auto start = Make<wire::GameCommandStartGame>();
    start->Seed = Seed;
    start->Started = true;
    WriteToL(player, start);
  }
  if (Players.size() > 1) WriteMessage(player->Name + " has joined the game");
}

void Game::RemovePlayer(int64_t id) {
  GameLock l(mu);
  RemovePlayerL(id);
}

void Game::RemovePlayerL(int64_t id) {
  if (id < 0) return;
  auto it = Players.find(id);
  if (it == Players.end()) return;
  PlayerPtr gone = it->second;
  setRosterL(id, nullptr);
  if (!server_) return;
  if (Players.empty()) {
    StopL();
    return;
  }
  auto roster = Make<wire::GameCommandUpdateGame>();
  for (const auto& [pid, p] : Players) roster->Players[pid] = p->Name;
  WriteAllL(roster);
  WriteMessage(gone->Name + " has left the game");
}

// ---------------------------------------------------------------------------------------
// Sending.

void Game::send(wire::CommandPtr command) {
  if (out) out(std::move(command));
}

void Game::postDraw(event::DrawObject d) {
  if (draw) draw->Post(d);
}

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
    if (outbox_.empty()) {
      delivering_ = false;
      mu_.Unlock();
      return;
    }
  }
}

void Game::WriteAllL(const wire::CommandPtr& command) {
  if (!command) return;
  std::vector<net::ConnPtr> to;
  to.reserve(Players.size());
  for (const auto& [id, p] : Players) {
    if (p->Conn && !p->Conn->Terminated()) to.push_back(p->Conn);
  }
  if (to.empty()) return;
  // One encoding for every recipient.
  wire::CommandPtr line = command;
  if (to.size() > 1 && command->Command() != wire::CommandUnknown) {
    line = std::make_shared<wire::GameCommandEncoded>(command->Command(), wire::Encode(*command));
  }
  mu.Post(std::move(to), std::move(line));
}

void Game::WriteToL(const PlayerPtr& player, wire::CommandPtr command) {
  if (!player || !player->Conn || player->Conn->Terminated() || !command) return;
  mu.Post({player->Conn}, std::move(command));
}

void Game::WriteMessage(std::string_view text) {
  LogLine(0, text);
  auto m = Make<wire::GameCommandMessage>();
  m->Player = -1;
  m->Message = std::string(text);
  WriteAllL(m);
}

// ---------------------------------------------------------------------------------------
// Matches.

int64_t Game::Start(int64_t seed) {
  GameLock l(mu);
  return StartL(seed);
}

void Game::kickL(int64_t id, const std::string& reason) {
  // The player learns why and its connection closes, so its client can say so and join
  // again; the notice goes out first, the close follows a little later.
  PlayerPtr p = FindPlayer(id);
  if (!p) return;
  auto d = Make<wire::GameCommandDisconnect>();
  d->Player = id;
  d->Message = reason;
  WriteToL(p, d);
  // By then the notice is queued (it leaves as the game's lock is let go); the connection
  // closes once it is written, so a player with lines still waiting learns why.
  tasks_->timers->At(steady_clock::now() + timing_.kickClose, [p] {
    if (p->Conn) p->Conn->CloseWhenWritten();
  }, /*keep=*/true);
}

int64_t Game::StartL(int64_t seed) {
  if (gameOver || Started) return Seed;
  Started = true;
  TimeStarted = steady_clock::now();
  if (LocalPlayer == 0) fatal("failed to start game: player unknown");
  if (seed == 0) seed = UnixNanos(system_clock::now());
  Seed = seed;

  for (const auto& [id, p] : Players) {
    auto bag = mino::NewBag(Seed, Minos, kPlayfieldWidth);
    if (!bag) fatal("failed to start game: failed to create bag: no bag");
    if (p->Preview) p->Preview->AttachBag(bag);
    if (p->Matrix) p->Matrix->AttachBag(bag);
  }
  std::vector<int64_t> failed;
  for (const auto& [id, p] : Players) {
    if (!p->Matrix || !p->Matrix->TakePiece()) failed.push_back(id);
  }
  // The server deals nothing after the first piece (its playfields take what the players
  // send), so it lets the bags go: two generators' state per player.
  if (server_) {
    for (const auto& [id, p] : Players) {
      if (p->Preview) p->Preview->AttachBag(nullptr);
      if (p->Matrix) p->Matrix->AttachBag(nullptr);
    }
  }
  for (int64_t id : failed) {
    Logf(0, "Failed to take piece while starting game for player %lld", static_cast<long long>(id));
    if (server_) kickL(id, "Failed to take piece");
    RemovePlayerL(id);
  }

  const bool first = !tasks_->firstMatchStarted;
  tasks_->firstMatchStarted = true;
  if (first && !server_) {
    auto t = Task::Start([this](const StopToken&) { handleEvents(); });
    if (t.ok()) {
      tasks_->events = std::move(t.value());
    } else {
      LogLine(0, t.error().message);
    }
  }
  if (server_) {
    auto start = Make<wire::GameCommandStartGame>();
    start->Seed = Seed;
    WriteAllL(start);
  }
  if (first) startFirstMatchTasksL();
  Logf(1, "Starting game %lld", static_cast<long long>(Seed));
  postDraw(event::DrawAll);
  return Seed;
}

void Game::startFirstMatchTasksL() {
  Timers& timers = *tasks_->timers;
  if (server_) {
    timers.Every(timing_.fallTime, [this] {
      handleDistributeMatrixes();
      return !Terminated.load();
    });
    // Garbage is delivered on the ticks of its own period from now on, by a pass that is
    // scheduled only while some is pending (GarbageRoutedL).
    tasks_->garbageOrigin = steady_clock::now();
    for (const auto& [id, p] : Players) {
      if (p->pendingGarbage > 0) {
        GarbageRoutedL();
        break;
      }
    }
    return;
  }
  auto t = Task::Start([this](const StopToken& stop) { handleLowerPiece(stop); });
  if (t.ok()) {
    tasks_->gravity = std::move(t.value());
    // Wake the gravity task out of its wait on the move queue.
    PlayerPtr local = FindPlayer(LocalPlayer);
    std::shared_ptr<mino::MoveQueue> moves = local && local->Matrix ? local->Matrix->Move : nullptr;
    tasks_->gravity.OnStop([moves] {
      if (moves) moves->TrySend(0);
    });
  } else {
    LogLine(0, t.error().message);
  }
  if (PlayerPtr local = FindPlayer(LocalPlayer); local && local->Matrix) {
    if (Status s = local->Matrix->StartGarbageTask(); !s.ok()) LogLine(0, s.error().message);
  }
  timers.Every(timing_.fallTime, [this] {
    handleSendMatrix();
    return true;
  });
}

void Game::Reset() {
  GameLock l(mu);
  ResetL();
}

void Game::ResetL() {
  LogLine(1, "Resetting...");
  Starting = false;
  Started = false;
  TimeStarted = TimePoint{};
  setGameOverL(false);
  sentGameOverMatrix = false;
  for (const auto& [id, p] : Players) {
    p->totalGarbageSent = 0;
    p->totalGarbageReceived = 0;
    p->pendingGarbage = 0;
    p->Score.store(0);
    if (p->Matrix) p->Matrix->Reset();
    if (p->Preview) p->Preview->Reset();
  }
  if (server_) WriteAllL(Make<wire::GameCommandJoinGame>());
  postDraw(event::DrawAll);
}

void Game::StopL() {
  if (Terminated.load() || Eternal) return;
  Terminated.store(true);
  std::vector<int64_t> ids;
  for (const auto& [id, p] : Players) ids.push_back(id);
  for (int64_t id : ids) RemovePlayerL(id);
  tasks_->timers->Wind();
}

void Game::setGameOverL(bool flag) {
  if (gameOver == flag) return;
  gameOver = flag;
  if (!flag) return;
  for (const auto& [id, p] : Players) {
    if (p->Matrix) p->Matrix->SetGameOver();
  }
  postDraw(event::DrawAll);
}

void Game::processUpdateGame(const wire::GameCommandUpdateGame& command) {
  GameLock l(mu);
  processUpdateGameL(command);
}

void Game::processUpdateGameL(const wire::GameCommandUpdateGame& command) {
  for (const auto& [id, name] : command.Players) {
    if (PlayerPtr p = FindPlayer(id)) {
      p->Name = name;
      continue;
    }
    PlayerPtr p = NewPlayer(name, nullptr);
    p->ID = id;
    AddPlayerL(p);
  }
  std::vector<int64_t> gone;
  for (const auto& [id, p] : Players) {
    if (!command.Players.count(id)) gone.push_back(id);
  }
  for (int64_t id : gone) RemovePlayerL(id);
  postDraw(event::DrawMultiplayerMatrixes);
}

// ---------------------------------------------------------------------------------------
// Events, the client's (a server game has no event task). The event task never takes the
// game's lock: playfields post events while holding their own lock, and holders of the
// game's lock wait for playfield locks.

void Game::handleEvents() {
  while (auto e = Event->Recv()) handleEvent(*e);
}

void Game::handleEvent(const event::Event& e) {
  if (Logs(1)) LogLine(1, "Game handle" + EventText(e));
  switch (e.Kind) {
    case event::MessageEvent: {
      auto m = Make<wire::GameCommandMessage>();
      m->Message = e.Message;
      send(m);
      return;
    }
    case event::GameOverEvent: {
      if (PlayerPtr local = FindPlayer(LocalPlayer); local && local->Matrix) local->Matrix->SetGameOver();
      send(Make<wire::GameCommandGameOver>());
      return;
    }
    case event::NicknameEvent: {
      auto m = Make<wire::GameCommandNickname>();
      m->Nickname = e.Nickname;
      send(m);
      return;
    }
    case event::SendGarbageEvent: {
      auto m = Make<wire::GameCommandSendGarbage>();
      m->Lines = e.Lines;
      send(m);
      return;
    }
    case event::ScoreEvent: {
      if (PlayerPtr p = FindPlayer(e.Player)) {
        int64_t cur = p->Score.load();
        while (!p->Score.compare_exchange_weak(cur, SatAdd(cur, e.Score))) {
        }
      }
      if (!e.Message.empty()) LogLine(0, e.Message);
      return;
    }
    case event::BaseEvent:
      if (!e.Message.empty()) LogLine(0, e.Message);
      return;
  }
  fatal("unknown event type: " + EventText(e));
}

// ---------------------------------------------------------------------------------------
// Client: actions, gravity, the own-playfield sender.

void Game::ProcessAction(event::GameAction action) {
  wire::CommandPtr reply;  // written once the lock is released: the UI task never waits under it
  {
    GameLock l(mu);
    auto it = Players.find(LocalPlayer);
    if (it == Players.end() || !it->second->Matrix) return;
    mino::Matrix& m = *it->second->Matrix;
    switch (action) {
      case event::RotateCCW: m.RotatePiece(1, mino::RotationCCW); break;
      case event::RotateCW: m.RotatePiece(1, mino::RotationCW); break;
      case event::MoveLeft: m.MovePiece(-1, 0); break;
      case event::MoveRight: m.MovePiece(1, 0); break;
      case event::SoftDrop: m.MovePiece(0, -1); break;
      case event::HardDrop: m.HardDropPiece(); break;
      case event::Ping: {
        sentPing = system_clock::now();
        auto p = Make<wire::GameCommandPing>();
        p->Message = "m" + std::to_string(UnixNanos(sentPing));
        reply = p;
        break;
      }
      case event::Stats: reply = Make<wire::GameCommandStats>(); break;
      default: break;
    }
  }
  if (reply) send(std::move(reply));
}

void Game::handleLowerPiece(const StopToken& stop) {
  std::shared_ptr<mino::Matrix> m;
  Duration fall;
  {
    GameLock l(mu);
    auto it = Players.find(LocalPlayer);
    if (it != Players.end()) m = it->second->Matrix;
    fall = FallTime;
  }
  if (!m || !m->Move) return;
  // The interval runs on the playfield's clock, which stands still while paused.
  PauseClock& clock = *tasks_->clock;
  TimePoint due = clock.Now() + fall;
  while (!stop.StopRequested()) {
    const TimePoint wake = clock.Paused() ? steady_clock::now() + std::chrono::hours(1)
                                          : steady_clock::now() + (due - clock.Now());
    if (auto v = m->Move->RecvUntil(wake)) {
      // A downward move or a landing: the interval starts anew.
      if (*v != kGravityWake) due = clock.Now() + fall;
      continue;
    }
    if (stop.StopRequested()) return;
    if (clock.Paused() || clock.Now() < due) continue;
    while (m->Move->TryRecv()) {
    }
    {
      GameLock l(mu);
      m->LowerPiece();
      fall = FallTime;
    }
    due = clock.Now() + fall;
  }
}

void Game::SetPaused(bool paused) {
  if (server_ || !tasks_->clock->SetPaused(paused)) return;
  PlayerPtr local = FindPlayer(LocalPlayer);
  if (!local || !local->Matrix) return;
  {
    std::lock_guard l(local->Matrix->mu);
    local->Matrix->Paused = paused;
  }
  if (local->Matrix->Move) local->Matrix->Move->TrySend(kGravityWake);
}

bool Game::Paused() const { return tasks_->clock->Paused(); }

void Game::handleSendMatrix() {
  wire::CommandPtr update;
  {
    GameLock l(mu);
    auto it = Players.find(LocalPlayer);
    if (it == Players.end() || !it->second->Matrix) return;
    const auto& m = it->second->Matrix;
    const bool over = MatrixOver(m);
    if (Started && !(sentGameOverMatrix && over)) {
      auto u = Make<wire::GameCommandUpdateMatrix>();
      u->Matrixes[0] = m;
      update = u;
      if (over) sentGameOverMatrix = true;
    }
  }
  // Queued after the game's lock is released: a server that stops reading must never leave
  // the keys waiting for this lock (the line is encoded under the matrix's own lock).
  if (update) send(std::move(update));
}

// ---------------------------------------------------------------------------------------
// Server: distribution pass with idle kick and end of match, garbage delivery, dropping
// closed players.

void Game::handleDistributeMatrixes() {
  GameLock l(mu);
  if (Terminated.load()) return;
  const TimePoint now = steady_clock::now();
  int64_t alive = 0;
  std::string lastAlive;
  const std::vector<std::pair<int64_t, PlayerPtr>> players(Players.begin(), Players.end());
  for (const auto& [id, p] : players) {
    const bool finished = MatrixOver(p->Matrix);
    if (!Local && !gameOver && !finished && now - p->Moved >= timing_.idleGrace &&
        now - TimeStarted >= timing_.idleGrace) {
      p->Idle += timing_.fallTime;
      if (p->Idle >= timing_.idleLimit) {
        kickL(id, "Idling is not allowed");
        RemovePlayerL(id);
      }
    }
    if (!gameOver && !finished) {
      ++alive;
      lastAlive = p->Name;
    }
  }
  if (!gameOver && alive < (Local ? 1 : 2)) endMatchL(alive, lastAlive);

  for (const wire::CommandPtr& line : distributionLinesL()) WriteAllL(line);
}

namespace {

// The UpdateMatrix lines holding these playfield texts, as few as keep every line within the
// limit readers accept. A reader applies each line's playfields on their own, so several
// lines are worth one.
std::vector<wire::CommandPtr> SplitUpdateMatrix(const std::map<int64_t, std::string>& texts) {
  // Room for the envelope and a key with its punctuation per entry, with some to spare.
  constexpr std::size_t kEnvelope = 64;
  constexpr std::size_t kPerEntry = 32;
  std::vector<wire::CommandPtr> lines;
  std::map<int64_t, std::string> part;
  std::size_t size = kEnvelope;
  auto emit = [&] {
    lines.push_back(std::make_shared<wire::GameCommandEncoded>(wire::CommandUpdateMatrix, wire::EncodeUpdateMatrixLine(part)));
    part.clear();
    size = kEnvelope;
  };
  for (const auto& [id, text] : texts) {
    const std::size_t entry = text.size() + kPerEntry;
    if (!part.empty() && size + entry > wire::kMaxLineLength) emit();
    part.emplace(id, text);
    size += entry;
  }
  if (!part.empty() || lines.empty()) emit();
  return lines;
}

}  // namespace

const std::vector<wire::CommandPtr>& Game::distributionLinesL() {
  DistributionLine& d = tasks_->distribution;
  bool changed = d.lines.empty();
  for (auto it = d.seen.begin(); it != d.seen.end();) {
    if (Players.count(it->first)) {
      ++it;
      continue;
    }
    d.texts.erase(it->first);
    it = d.seen.erase(it);
    changed = true;
  }
  for (const auto& [id, p] : Players) {
    auto [seen, added] = d.seen.try_emplace(id);
    std::string& text = d.texts[id];
    if (!p->Matrix) {
      if (added || seen->second.matrix) {
        seen->second = {};
        text = "null";
        changed = true;
      }
      continue;
    }
    mino::Matrix& m = *p->Matrix;
    std::lock_guard l(m.mu);
    // The lobby's values travel with the playfield; writing them only when they differ keeps
    // the version, and so the encoding, of an unchanged playfield.
    if (m.PlayerName != p->Name || m.GarbageSent != p->totalGarbageSent ||
        m.GarbageReceived != p->totalGarbageReceived) {
      m.PlayerName = p->Name;
      m.GarbageSent = p->totalGarbageSent;
      m.GarbageReceived = p->totalGarbageReceived;
      ++m.Version;
    }
    if (added || seen->second.matrix != p->Matrix || seen->second.version != m.Version) {
      if (seen->second.matrix != p->Matrix) seen->second = {};
      m.UpdateJSONL(text, seen->second.mark);
      seen->second.matrix = p->Matrix;
      seen->second.version = m.Version;
      changed = true;
    }
  }
  if (changed) {
    d.lines = SplitUpdateMatrix(d.texts);
  }
  return d.lines;
}

void Game::endMatchL(int64_t alive, const std::string& lastAlive) {
  setGameOverL(true);
  const TimePoint now = steady_clock::now();
  if (Local) {
    WriteMessage("Game over");
    tasks_->timers->At(now + timing_.practiceRestart, [this] {
      GameLock l(mu);
      if (Terminated.load()) return;
      ResetL();
      StartL(0);
    });
    return;
  }
  const std::string winner = alive > 0 ? lastAlive : "Tie!";
  auto over = Make<wire::GameCommandGameOver>();
  over->Winner = winner;
  WriteAllL(over);
  WriteMessage("Game over - winner: " + winner);
  WriteMessage("Garbage sent/received:");
  for (const auto& [id, p] : Players) {
    WriteMessage(p->Name + " - " + std::to_string(p->totalGarbageSent) + "/" +
                 std::to_string(p->totalGarbageReceived));
  }
  if (Players.size() < 2) WriteMessage("Game will start when there are at least two players");
  tasks_->timers->At(now + timing_.restartPoll, [this] { pollRestart(); });
}

void Game::pollRestart() {
  GameLock l(mu);
  if (Terminated.load()) return;
  if (Players.size() >= 2) {
    ResetL();
    StartL(0);
    return;
  }
  tasks_->timers->At(steady_clock::now() + timing_.restartPoll, [this] { pollRestart(); });
}

void Game::GarbageRoutedL() {
  if (!server_ || tasks_->garbageArmed || !tasks_->firstMatchStarted || Terminated.load()) return;
  const TimePoint now = steady_clock::now();
  const Duration period = timing_.garbageDelivery;
  TimePoint tick = now;
  if (period > Duration::zero()) {
    const auto passed = (now - tasks_->garbageOrigin) / period;
    tick = tasks_->garbageOrigin + (passed + 1) * period;
  }
  tasks_->garbageArmed = true;
  tasks_->timers->At(tick, [this] { handleDistributeGarbage(); });
}

void Game::handleDistributeGarbage() {
  GameLock l(mu);
  tasks_->garbageArmed = false;
  if (Terminated.load()) return;
  for (const auto& [id, p] : Players) {
    if (p->pendingGarbage <= 0) continue;
    auto g = Make<wire::GameCommandReceiveGarbage>();
    g->Lines = p->pendingGarbage;
    WriteToL(p, g);
    p->pendingGarbage = 0;
  }
}

void Game::handleDropTerminatedPlayers() {
  GameLock l(mu);
  if (Terminated.load()) return;
  std::vector<int64_t> closed;
  for (const auto& [id, p] : Players) {
    if (p->Conn && p->Conn->Terminated()) closed.push_back(id);
  }
  for (int64_t id : closed) RemovePlayerL(id);
}

// ---------------------------------------------------------------------------------------
// Client: commands from the server.

void Game::HandleReadCommands(Chan<wire::CommandPtr>& in) {
  while (auto c = in.Recv()) {
    if (!*c) continue;
    const wire::GameCommandInterface& cmd = **c;
    const wire::Command code = cmd.Command();
    const int level = (code == wire::CommandPing || code == wire::CommandPong || code == wire::CommandUpdateMatrix) ? 2 : 1;
    GameLock l(mu);
    if (Logs(level)) {
      LogLine(level, "LOCAL handle " + wire::String(code) + " from " + std::to_string(cmd.Source()) + " " +
                         wire::EncodeData(cmd));
    }
    handleCommandL(cmd);
  }
}

namespace {

// The latency probe's number, when the pong answers one ("m" and decimal nanoseconds).
std::optional<int64_t> ProbeNanos(const std::string& message) {
  if (message.size() < 2 || message[0] != 'm') return std::nullopt;
  int64_t v = 0;
  const char* first = message.data() + 1;
  const char* last = message.data() + message.size();
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

}  // namespace

void Game::handleCommandL(const wire::GameCommandInterface& cmd) {
  PlayerPtr local = FindPlayer(LocalPlayer);
  const std::shared_ptr<mino::Matrix> localMatrix = local ? local->Matrix : nullptr;
  if (auto* d = wire::As<wire::GameCommandDisconnect>(cmd)) {
    if (d->Player != LocalPlayer) return;
    endedL(d->Message.empty() ? "* Disconnected" : "* Disconnected - Reason: " + d->Message);
  } else if (auto* p = wire::As<wire::GameCommandPong>(cmd)) {
    auto nanos = ProbeNanos(p->Message);
    if (!nanos || sentPing == system_clock::time_point{} || *nanos != UnixNanos(sentPing)) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::now() - sentPing).count();
    Logf(0, "* Server latency is %lldms", static_cast<long long>(ms));
    sentPing = system_clock::time_point{};
  } else if (auto* n = wire::As<wire::GameCommandNickname>(cmd)) {
    PlayerPtr who = FindPlayer(n->Player);
    if (!who) return;
    const std::string name = Nickname(n->Nickname);
    if (name == who->Name) return;
    LogLine(0, "* " + who->Name + " is now known as " + name);
    who->Name = name;
    if (who == local) WithMatrix(localMatrix, [&](mino::Matrix& m) { m.PlayerName = name; });
  } else if (auto* m = wire::As<wire::GameCommandMessage>(cmd)) {
    LogLine(0, ChatLine(this, m->Player, m->Message));
  } else if (wire::As<wire::GameCommandJoinGame>(cmd)) {
    ResetL();
  } else if (auto* q = wire::As<wire::GameCommandQuitGame>(cmd)) {
    RemovePlayerL(q->Player);
  } else if (auto* u = wire::As<wire::GameCommandUpdateGame>(cmd)) {
    processUpdateGameL(*u);
  } else if (auto* s = wire::As<wire::GameCommandStartGame>(cmd)) {
    StartL(s->Seed);
    if (s->Started) WithMatrix(localMatrix, [](mino::Matrix& mx) { mx.GameOver = true; });
  } else if (auto* o = wire::As<wire::GameCommandGameOver>(cmd)) {
    if (!o->Winner.empty()) {
      setGameOverL(true);
    } else if (PlayerPtr who = FindPlayer(o->Player); who && who->Matrix) {
      who->Matrix->SetGameOver();
      postDraw(event::DrawMultiplayerMatrixes);
    }
  } else if (auto* um = wire::As<wire::GameCommandUpdateMatrix>(cmd)) {
    for (const auto& [id, received] : um->Matrixes) {
      if (!received) continue;
      if (id == LocalPlayer) {
        // The local playfield is ours; only the server's garbage totals are taken.
        const mino::Matrix& copy = *received;  // a local name: lambdas may not capture bindings
        WithMatrix(localMatrix, [&](mino::Matrix& mx) {
          mx.GarbageSent = copy.GarbageSent;
          mx.GarbageReceived = copy.GarbageReceived;
        });
      } else if (PlayerPtr who = FindPlayer(id); who && who->Matrix) {
        who->Matrix->Replace(*received);
      }
    }
    postDraw(event::DrawMultiplayerMatrixes);
  } else if (auto* g = wire::As<wire::GameCommandReceiveGarbage>(cmd)) {
    if (localMatrix && g->Lines > 0) localMatrix->AddPendingGarbage(g->Lines);
  } else if (auto* st = wire::As<wire::GameCommandStats>(cmd)) {
    const int64_t nowSecs = std::chrono::duration_cast<std::chrono::seconds>(
                                system_clock::now().time_since_epoch()).count();
    const int64_t up = SatSub(nowSecs, st->Created.UnixSeconds);
    Logf(0, "* %lld players in %lld games - uptime: %s", static_cast<long long>(st->Players),
         static_cast<long long>(st->Games), UptimeText(up).c_str());
  } else {
    LogLine(0, "unknown handle read command" + wire::String(cmd.Command()) + " " + wire::EncodeData(cmd));
  }
}

// ---------------------------------------------------------------------------------------
// Client: the join handshake.

void Game::endedL(const std::string& notice) {
  const bool first = !Ended.exchange(true);
  LogLine(0, notice);
  setGameOverL(true);
  if (first) LogLine(0, "* Press Escape for the title menu to play again");
}

void Game::connectionLost() {
  GameLock l(mu);
  if (Ended.load()) return;  // told already (a removal notice comes before the close)
  endedL("* Disconnected - connection to the server lost");
}

Status Game::startCommandTask(net::ConnPtr conn) {
  auto t = Task::Start([this, conn](const StopToken& stop) {
    HandleReadCommands(conn->In());
    // Ended by the server's side (a stop request closes the connection when we leave).
    if (!stop.StopRequested()) connectionLost();
  });
  if (!t.ok()) return t.error();
  tasks_->commands = std::move(t.value());
  tasks_->commands.OnStop([conn] { conn->Close(); });
  return {};
}

Result<GamePtr> JoinGame(const net::ConnPtr& conn, std::string_view name, int64_t gameID, const wire::ListedGame* listing,
                         LogQueuePtr logger, mino::DrawQueuePtr draw, const Timing& timing) {
  if (!conn) return GamePtr{};
  if (!conn->Terminated()) {
    auto join = Make<wire::GameCommandJoinGame>();
    join->Name = std::string(name);
    join->GameID = gameID;
    if (listing) {
      join->Listing.Name = listing->Name;
      join->Listing.MaxPlayers = listing->MaxPlayers;
      join->Listing.SpeedLimit = listing->SpeedLimit;
    }
    conn->Write(join);
  }
  GamePtr g;
  const wire::GameCommandStartGame* start = nullptr;
  wire::CommandPtr startCmd;
  while (!start) {
    auto c = conn->In().Recv();
    if (!c) return GamePtr{};  // closed before the match started
    if (!*c) continue;
    const wire::GameCommandInterface& cmd = **c;
    if (auto* m = wire::As<wire::GameCommandMessage>(cmd)) {
      const std::string text = ChatLine(g.get(), m->Player, m->Message);
      if (g) {
        g->LogLine(0, text);
      } else if (logger) {
        logger->Send(EscapeControls(text));
      }
    } else if (auto* ack = wire::As<wire::GameCommandJoinGame>(cmd)) {
      if (g) continue;
      auto made = NewGame(kRank, [conn](wire::CommandPtr command) { conn->Write(std::move(command)); }, logger, draw, timing);
      if (!made.ok()) return made.error();
      g = std::move(made.value());
      GameLock l(g->mu);
      g->LocalPlayer = ack->PlayerID;
    } else if (auto* u = wire::As<wire::GameCommandUpdateGame>(cmd)) {
      if (g) g->processUpdateGame(*u);
    } else if (auto* s = wire::As<wire::GameCommandStartGame>(cmd)) {
      if (g) {
        start = s;
        startCmd = *c;
      }
    }
  }
  {
    GameLock l(g->mu);
    g->StartL(start->Seed);
    if (start->Started) {
      if (PlayerPtr local = g->FindPlayer(g->LocalPlayer)) {
        WithMatrix(local->Matrix, [](mino::Matrix& m) { m.GameOver = true; });
      }
    }
  }
  if (Status s = g->startCommandTask(conn); !s.ok()) return s.error();
  return g;
}

}  // namespace brikal::game
