// ClientGame: the local playfield's simulation, its sender and events, and the server's
// commands as the client carries them out.
#include "game/client_game.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/fatal.h"
#include "base/saturate.h"
#include "base/timer.h"
#include "base/task.h"
#include "game/match_summary.h"
#include "game/timers.h"
#include "wire/codec.h"
#include "wire/delta.h"

namespace brikal::game {

using std::chrono::system_clock;

namespace {

// The local playfield's time, which stands still while a practice game is paused, so that
// gravity, the lock delay, the combo timer and the garbage delay all resume where they were.
// It runs on the game's timer source.
class PauseClock {
 public:
  explicit PauseClock(const TimerSource& source) : source_(source) {}
  TimePoint Now() const {
    MutexLock l(mu_);
    return (paused_ ? pausedAt_ : source_.Now()) - stood_;
  }
  // The source's time at which this clock reads t (while it runs).
  TimePoint SourceTime(TimePoint t) const { return source_.Now() + (t - Now()); }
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
      pausedAt_ = source_.Now();
    } else {
      stood_ += source_.Now() - pausedAt_;
    }
    return true;
  }

 private:
  const TimerSource& source_;
  mutable Mutex mu_;
  bool paused_ BRIKAL_GUARDED_BY(mu_) = false;
  TimePoint pausedAt_ BRIKAL_GUARDED_BY(mu_){};
  Duration stood_ BRIKAL_GUARDED_BY(mu_){};
};

// Gravity: the local piece falls a row every fall time on the playfield's clock, and a
// downward move or a landing (a notice on the playfield's move queue) starts the interval
// anew. One entry on a timer group at the next fall; no thread. The moves are looked for
// whenever something may have made one: an action, a fall, a callback of the playfield's
// timers (a lock delay's end).
class Gravity {
 public:
  // Lowers the piece under the game's lock and gives the fall time from then on.
  using Lower = std::function<Duration()>;

  Gravity(std::shared_ptr<PauseClock> clock, std::unique_ptr<TimerGroup> group)
      : clock_(std::move(clock)), group_(std::move(group)) {}

  void Start(std::shared_ptr<mino::MoveQueue> moves, Duration fall, Lower lower) {
    MutexLock l(mu_);
    if (stopped_ || moves_) return;
    moves_ = std::move(moves);
    fall_ = fall;
    lower_ = std::move(lower);
    due_ = clock_->Now() + fall_;
    armL();
  }
  // Takes the move notices waiting; any of them starts the interval anew.
  void NoteMoves() {
    MutexLock l(mu_);
    if (!moves_ || !drainL()) return;
    due_ = clock_->Now() + fall_;
    armL();
  }
  // Paused, no fall is due; resuming keeps the part of the interval that was left.
  void Paused(bool paused) {
    MutexLock l(mu_);
    if (paused) {
      cancelL();
    } else {
      armL();
    }
  }
  // No fall after it returns. Lets go of the lowering callback (which holds the playfield)
  // and the move queue.
  void Stop() {
    Lower lower;
    {
      MutexLock l(mu_);
      stopped_ = true;
      cancelL();
    }
    group_->Close();
    MutexLock l(mu_);
    lower = std::move(lower_);
    lower_ = nullptr;
    moves_.reset();
  }

 private:
  bool drainL() BRIKAL_REQUIRES(mu_) {
    bool any = false;
    while (moves_->TryRecv()) any = true;
    return any;
  }
  void cancelL() BRIKAL_REQUIRES(mu_) {
    ++generation_;
    if (entry_ != 0) group_->Cancel(entry_);
    entry_ = 0;
  }
  void armL() BRIKAL_REQUIRES(mu_) {
    cancelL();
    if (stopped_ || !moves_ || clock_->Paused()) return;
    const uint64_t generation = generation_;
    entry_ = group_->At(clock_->SourceTime(due_), [this, generation] { fire(generation); });
  }
  void fire(uint64_t generation) {
    Lower lower;
    {
      MutexLock l(mu_);
      if (generation != generation_ || stopped_) return;
      entry_ = 0;
      if (clock_->Now() < due_) {
        armL();
        return;
      }
      drainL();
      lower = lower_;
    }
    const Duration fall = lower();  // under the game's lock, never under ours
    MutexLock l(mu_);
    if (generation != generation_ || stopped_) return;  // a move restarted it meanwhile
    drainL();  // the fall's own notice
    fall_ = fall;
    due_ = clock_->Now() + fall_;
    armL();
  }

  const std::shared_ptr<PauseClock> clock_;
  const std::unique_ptr<TimerGroup> group_;
  Mutex mu_;  // taken after the game's lock, before the timer source's
  std::shared_ptr<mino::MoveQueue> moves_ BRIKAL_GUARDED_BY(mu_);
  Lower lower_ BRIKAL_GUARDED_BY(mu_);
  Duration fall_ BRIKAL_GUARDED_BY(mu_){};
  TimePoint due_ BRIKAL_GUARDED_BY(mu_){};  // on the playfield's clock
  TimerGroup::Id entry_ BRIKAL_GUARDED_BY(mu_) = 0;
  uint64_t generation_ BRIKAL_GUARDED_BY(mu_) = 0;
  bool stopped_ BRIKAL_GUARDED_BY(mu_) = false;
};

// A playfield's timer group that looks for the local piece's moves after each callback: a
// lock delay that ends lands the piece, which starts gravity's interval anew.
class MoveWatchingGroup final : public TimerGroup {
 public:
  // Holds gravity weakly: the playfield owns this group, and gravity holds the playfield.
  MoveWatchingGroup(std::unique_ptr<TimerGroup> inner, std::weak_ptr<Gravity> gravity)
      : inner_(std::move(inner)), gravity_(std::move(gravity)) {}
  ~MoveWatchingGroup() override { Close(); }
  TimePoint Now() const override { return inner_->Now(); }
  Id At(TimePoint when, Job job) override {
    return inner_->At(when, [job = std::move(job), weak = gravity_] {
      job();
      if (auto gravity = weak.lock()) gravity->NoteMoves();
    });
  }
  bool Cancel(Id id) override { return inner_->Cancel(id); }
  void Close() override { inner_->Close(); }

 private:
  const std::unique_ptr<TimerGroup> inner_;
  const std::weak_ptr<Gravity> gravity_;
};

template <typename T>
std::shared_ptr<T> Make() {
  return std::make_shared<T>();
}

// "1h2m3s", "5m59s", "11s": elapsed seconds in the usual duration text, every field exact.
std::string UptimeText(int64_t seconds) {
  constexpr int64_t kMaxSeconds = 9223372036;  // the longest duration that fits in nanoseconds
  seconds = Clamp(seconds, -kMaxSeconds, kMaxSeconds);
  std::string out;
  if (seconds < 0) {
    out = "-";
    seconds = -seconds;
  }
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(sec) + "s";
  return out;
}

// An event as a debugging line: its kind, player and message, then the kind's own field.
std::string EventText(const event::Event& e) {
  std::string s = "{Kind:";
  s += event::KindName(e);
  std::visit(
      [&s](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        int64_t player = 0;
        std::string_view message;
        if constexpr (requires { k.Player; }) player = k.Player;
        if constexpr (requires { k.Message; }) message = k.Message;
        s += " Player:" + std::to_string(player) + " Message:";
        s += message;
        if constexpr (std::is_same_v<K, event::NicknameEvent>) s += " Nickname:" + k.Nickname;
        if constexpr (std::is_same_v<K, event::SendGarbageEvent>) s += " Lines:" + std::to_string(k.Lines);
        if constexpr (std::is_same_v<K, event::ScoreEvent>) s += " Score:" + std::to_string(k.Score);
      },
      e);
  return s + "}";
}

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

struct ClientGame::Tasks {
  std::shared_ptr<PauseClock> clock;
  std::unique_ptr<Timers> timers;    // the playfield sender
  std::shared_ptr<Gravity> gravity;  // from the first match
  Task events;    // from the first match
  Task commands;  // from the join
  bool firstMatchStarted = false;  // guarded by the game's lock, as the four below
  MatchTally tally;
  bool countdownTold = false;  // the server's countdown announced the coming match
  bool summaryDue = false;     // the match ended: its summary goes with the next playfields
  std::string winner;
  std::once_flag shutdown;
};

std::string ChatLine(const Game* game, int64_t player, std::string_view message) {
  std::string line;
  if (player <= 0) {
    line += "* ";
  } else {
    PlayerPtr p = game ? game->FindPlayer(player) : nullptr;
    line += '<';
    line += p ? std::string_view(p->Name) : std::string_view("Anonymous");
    line += "> ";
  }
  line += message;
  return line;
}

// ---------------------------------------------------------------------------------------
// Creation and teardown.

ClientGame::ClientGame(Private, GamePtr g, OutFn out, std::unique_ptr<Tasks> tasks)
    : game(std::move(g)), out_(std::move(out)), tasks_(std::move(tasks)) {
  game->SetMatrixClock([clock = tasks_->clock] { return clock->Now(); });
}

Result<ClientGamePtr> NewClientGame(OutFn out, LogQueuePtr logger, event::ChangeSignalPtr changes,
                                    const TimerSource& timers, const Timing& timing) {
  auto g = NewGame(kRank, std::move(logger), std::move(changes), timing);
  if (!g.ok()) return g.error();
  auto tasks = std::make_unique<ClientGame::Tasks>();
  tasks->clock = std::make_shared<PauseClock>(timers);
  tasks->timers = std::make_unique<Timers>(timers.NewGroup(Duration::zero()));
  tasks->gravity = std::make_shared<Gravity>(tasks->clock, timers.NewGroup(Duration::zero()));
  // The playfields' lock delay and garbage run on the same source.
  g.value()->SetMatrixTimers([&timers, gravity = std::weak_ptr<Gravity>(tasks->gravity)] {
    return std::make_unique<MoveWatchingGroup>(timers.NewGroup(Duration::zero()), gravity);
  });
  return std::make_shared<ClientGame>(ClientGame::Private{}, std::move(g.value()), std::move(out), std::move(tasks));
}

ClientGame::~ClientGame() { Shutdown(); }

void ClientGame::Shutdown() {
  std::call_once(tasks_->shutdown, [this] {
    tasks_->commands.RequestStop();  // closes the connection, which ends the command task
    tasks_->commands.Join();
    tasks_->gravity->Stop();
    tasks_->timers->Stop();
    game->Event->Close();  // ends the event task and any post still waiting for room
    tasks_->events.RequestStop();
    tasks_->events.Join();
  });
}

void ClientGame::send(wire::CommandPtr command) {
  if (out_) out_(std::move(command));
}

// ---------------------------------------------------------------------------------------
// Matches and roster.

int64_t ClientGame::Start(int64_t seed) {
  Game::Locked l(*game);
  return startL(seed);
}

int64_t ClientGame::startL(int64_t seed) {
  if (!game->gameOver && !game->Started && LocalPlayer == 0) fatal("failed to start game: player unknown");
  std::vector<int64_t> failed;
  if (!game->BeginL(seed, tasks_->timers->Now(), failed)) return game->Seed;
  tasks_->tally.Begin(game->Seed, game->Minos, tasks_->clock->Now());
  for (int64_t id : failed) game->RemovePlayerL(id);
  if (!tasks_->firstMatchStarted) {
    tasks_->firstMatchStarted = true;
    auto t = Task::Start([this](const StopToken&) { handleEvents(); });
    if (t.ok()) {
      tasks_->events = std::move(t.value());
    } else {
      game->LogLine(0, t.error().message);
    }
    startFirstMatchTasksL();
  }
  return game->Seed;
}

void ClientGame::startFirstMatchTasksL() {
  PlayerPtr local = game->FindPlayer(LocalPlayer);
  const std::shared_ptr<mino::Matrix> m = local ? local->Matrix : nullptr;
  if (m && m->Move) {
    tasks_->gravity->Start(m->Move, game->FallTime, [this, m] {
      Game::Locked l(*game);
      m->LowerPiece();
      return game->FallTime;
    });
  }
  if (m) {
    if (Status s = m->StartGarbageTimer(); !s.ok()) game->LogLine(0, s.error().message);
  }
  tasks_->timers->Every(game->timing().fallTime, [this] {
    handleSendMatrix();
    return true;
  });
}

void ClientGame::Reset() {
  Game::Locked l(*game);
  resetL();
}

void ClientGame::resetL() {
  if (tasks_->summaryDue) summaryL(tasks_->winner);  // no playfields came after the end
  tasks_->tally.End();
  game->ResetL();
  sentGameOverMatrix = false;
  whole_.clear();  // the copies are empty: the server gives them whole next
}

void ClientGame::processUpdateGame(const wire::GameCommandUpdateGame& command) {
  Game::Locked l(*game);
  processUpdateGameL(command);
}

void ClientGame::processUpdateGameL(const wire::GameCommandUpdateGame& command) {
  for (const auto& [id, name] : command.Players) {
    if (PlayerPtr p = game->FindPlayer(id)) {
      p->Name = name;
      continue;
    }
    PlayerPtr p = NewPlayer(name);
    p->ID = id;
    game->AddPlayerL(p);
  }
  std::vector<int64_t> gone;
  for (const auto& [id, p] : game->Players) {
    if (!command.Players.count(id)) gone.push_back(id);
  }
  for (int64_t id : gone) {
    game->RemovePlayerL(id);
    whole_.erase(id);
  }
  game->PostChange(event::Change::Opponents);
}

// ---------------------------------------------------------------------------------------
// Events. The event task never takes the game's lock: playfields post events while holding
// their own lock, and holders of the game's lock wait for playfield locks.

void ClientGame::handleEvents() {
  while (auto e = game->Event->Recv()) handleEvent(*e);
}

void ClientGame::handleEvent(const event::Event& e) {
  if (game->Logs(1)) game->LogLine(1, "Game handle" + EventText(e));
  std::visit(event::Overloaded{
                 [&](const event::MessageEvent& m) {
                   auto c = Make<wire::GameCommandMessage>();
                   c->Message = m.Message;
                   send(c);
                 },
                 [&](const event::NicknameEvent& n) {
                   auto c = Make<wire::GameCommandNickname>();
                   c->Nickname = n.Nickname;
                   send(c);
                 },
                 [&](const event::GameOverEvent&) {
                   if (PlayerPtr local = game->FindPlayer(LocalPlayer); local && local->Matrix) {
                     local->Matrix->SetGameOver();
                   }
                   send(Make<wire::GameCommandGameOver>());
                 },
                 [&](const event::SendGarbageEvent& g) {
                   auto c = Make<wire::GameCommandSendGarbage>();
                   c->Lines = g.Lines;
                   send(c);
                   // The server delivers the lines once a report of the playfield shows the
                   // clear behind them: that report goes now, not at the next tick.
                   tasks_->timers->At(tasks_->timers->Now(), [this] { handleSendMatrix(); });
                 },
                 [&](const event::ScoreEvent& sc) {
                   if (PlayerPtr p = game->FindPlayer(sc.Player)) {
                     int64_t cur = p->Score.load();
                     while (!p->Score.compare_exchange_weak(cur, SatAdd(cur, sc.Score))) {
                     }
                   }
                   if (!sc.Message.empty()) game->LogLine(0, sc.Message);
                 },
                 [&](const event::BaseEvent& b) {
                   if (!b.Message.empty()) game->LogLine(0, b.Message);
                 },
             },
             e);
}

// ---------------------------------------------------------------------------------------
// Actions, gravity, pause, the own-playfield sender.

void ClientGame::ProcessAction(event::GameAction action) {
  wire::CommandPtr reply;  // written once the lock is released: the UI task never waits under it
  {
    Game::Locked l(*game);
    auto it = game->Players.find(LocalPlayer);
    if (it == game->Players.end() || !it->second->Matrix) return;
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
  tasks_->gravity->NoteMoves();  // a soft or hard drop starts the interval anew
  if (reply) send(std::move(reply));
}

void ClientGame::SetPaused(bool paused) {
  if (!tasks_->clock->SetPaused(paused)) return;
  PlayerPtr local = game->FindPlayer(LocalPlayer);
  if (!local || !local->Matrix) return;
  local->Matrix->SetPaused(paused);
  tasks_->gravity->Paused(paused);
}

bool ClientGame::Paused() const { return tasks_->clock->Paused(); }

void ClientGame::handleSendMatrix() {
  wire::CommandPtr update;
  {
    Game::Locked l(*game);
    auto it = game->Players.find(LocalPlayer);
    if (it == game->Players.end() || !it->second->Matrix) return;
    const auto& m = it->second->Matrix;
    const bool over = MatrixOver(m);
    // Alone in the game, the player's top-out ends it: a practice game's summary.
    if (game->Started && over && !sentGameOverMatrix && game->Players.size() == 1) summaryL({});
    if (game->Started && !(sentGameOverMatrix && over)) {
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
// Commands from the server.

void ClientGame::HandleReadCommands(Chan<wire::CommandPtr>& in) {
  while (auto c = in.Recv()) {
    if (!*c) continue;
    const wire::GameCommandInterface& cmd = **c;
    const wire::Command code = cmd.Command();
    const int level = (code == wire::CommandPing || code == wire::CommandPong || code == wire::CommandUpdateMatrix) ? 2 : 1;
    bool ask = false;
    {
      Game::Locked l(*game);
      if (game->Logs(level)) {
        game->LogLine(level, "LOCAL handle " + wire::String(code) + " from " + std::to_string(cmd.Source()) + " " +
                                 wire::EncodeData(cmd));
      }
      handleCommandL(cmd);
      ask = std::exchange(askWhole_, false);
    }
    // Queued after the game's lock is released, as the playfield is.
    if (ask) {
      auto u = Make<wire::GameCommandUpdateMatrix>();
      u->Whole = true;
      send(std::move(u));
    }
  }
}

void ClientGame::handleCommandL(const wire::GameCommandInterface& cmd) {
  PlayerPtr local = game->FindPlayer(LocalPlayer);
  const std::shared_ptr<mino::Matrix> localMatrix = local ? local->Matrix : nullptr;
  if (auto* d = wire::As<wire::GameCommandDisconnect>(cmd)) {
    if (d->Player != LocalPlayer) return;
    endedL(d->Message.empty() ? "* Disconnected" : "* Disconnected - Reason: " + d->Message);
  } else if (auto* p = wire::As<wire::GameCommandPong>(cmd)) {
    auto nanos = ProbeNanos(p->Message);
    if (!nanos || sentPing == system_clock::time_point{} || *nanos != UnixNanos(sentPing)) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::now() - sentPing).count();
    game->Logf(0, "* Server latency is %lldms", static_cast<long long>(ms));
    sentPing = system_clock::time_point{};
  } else if (auto* n = wire::As<wire::GameCommandNickname>(cmd)) {
    PlayerPtr who = game->FindPlayer(n->Player);
    if (!who) return;
    const std::string name = Nickname(n->Nickname);
    if (name == who->Name) return;
    game->LogLine(0, "* " + who->Name + " is now known as " + name);
    who->Name = name;
    if (who == local && localMatrix) {
      mino::MatrixLock l(*localMatrix);
      localMatrix->SetNameAndTotalsL(name, localMatrix->GarbageSent, localMatrix->GarbageReceived);
    }
  } else if (auto* m = wire::As<wire::GameCommandMessage>(cmd)) {
    messageL(*m);
  } else if (wire::As<wire::GameCommandJoinGame>(cmd)) {
    resetL();
  } else if (auto* q = wire::As<wire::GameCommandQuitGame>(cmd)) {
    game->RemovePlayerL(q->Player);
  } else if (auto* u = wire::As<wire::GameCommandUpdateGame>(cmd)) {
    processUpdateGameL(*u);
  } else if (auto* s = wire::As<wire::GameCommandStartGame>(cmd)) {
    matchStartL(*s);
  } else if (auto* o = wire::As<wire::GameCommandGameOver>(cmd)) {
    if (!o->Winner.empty()) {
      game->setGameOverL(true);
      // The summary waits for the playfields of the pass that ended the match (after its notices).
      tasks_->summaryDue = tasks_->tally.Counting();
      tasks_->winner = o->Winner;
    } else if (PlayerPtr who = game->FindPlayer(o->Player); who && who->Matrix) {
      who->Matrix->SetGameOver();
      game->PostChange(event::Change::Opponents);
    }
  } else if (auto* um = wire::As<wire::GameCommandUpdateMatrix>(cmd)) {
    updateMatrixesL(*um);
  } else if (auto* rg = wire::As<wire::GameCommandReceiveGarbage>(cmd)) {
    if (localMatrix && rg->Lines > 0) localMatrix->AddPendingGarbage(rg->Lines);
  } else if (auto* st = wire::As<wire::GameCommandStats>(cmd)) {
    // Whole seconds of the exact difference: a second boundary between the two readings
    // never adds one.
    const int64_t nowNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 system_clock::now().time_since_epoch()).count();
    int64_t up = SatSub(nowNanos / 1'000'000'000, st->Created.UnixSeconds);
    if (nowNanos % 1'000'000'000 < Clamp(st->Created.Nanos, int64_t{0}, int64_t{999'999'999})) up = SatSub(up, 1);
    game->Logf(0, "* %lld players in %lld games - uptime: %s", static_cast<long long>(st->Players),
           static_cast<long long>(st->Games), UptimeText(up).c_str());
  } else {
    game->LogLine(0, "unknown handle read command" + wire::String(cmd.Command()) + " " + wire::EncodeData(cmd));
  }
}

void ClientGame::updateMatrixesL(const wire::GameCommandUpdateMatrix& um) {
  PlayerPtr local = game->FindPlayer(LocalPlayer);
  const std::shared_ptr<mino::Matrix> localMatrix = local ? local->Matrix : nullptr;
  for (const auto& [id, received] : um.Matrixes) {
    if (!received) continue;
    if (id == LocalPlayer) {
      // The local playfield is ours; only the server's garbage totals are taken.
      // Read under the copy's own lock first: the two locks are never held together.
      int64_t sent = 0, got = 0;
      {
        mino::MatrixLock theirs(*received);
        sent = received->GarbageSent;
        got = received->GarbageReceived;
      }
      if (localMatrix) {
        mino::MatrixLock l(*localMatrix);
        localMatrix->SetNameAndTotalsL(localMatrix->PlayerName, sent, got);
      }
    } else if (PlayerPtr who = game->FindPlayer(id); who && who->Matrix) {
      who->Matrix->Replace(*received);
      if (DeltaForm) whole_.insert(id);
    }
  }
  for (const auto& [id, delta] : um.Deltas) {
    if (!delta || !DeltaForm) continue;  // not the form this server speaks to it
    if (id == LocalPlayer) {
      if (localMatrix && (delta->GarbageSent || delta->GarbageReceived)) {
        mino::MatrixLock l(*localMatrix);
        localMatrix->SetNameAndTotalsL(localMatrix->PlayerName, delta->GarbageSent.value_or(localMatrix->GarbageSent),
                                       delta->GarbageReceived.value_or(localMatrix->GarbageReceived));
      }
      continue;
    }
    // A change to a copy the server never gave whole (or one it does not fit) cannot be
    // taken: everything comes whole at the next pass.
    PlayerPtr who = game->FindPlayer(id);
    if (!who || !who->Matrix || !whole_.count(id) || !wire::ApplyPlayfieldDelta(*who->Matrix, *delta)) {
      askWhole_ = true;
    }
  }
  tasks_->tally.SeeAllL(*game);
  game->PostChange(event::Change::Opponents);
  if (tasks_->summaryDue) summaryL(tasks_->winner);
}

void ClientGame::messageL(const wire::GameCommandMessage& m) {
  if (m.Player <= 0 && m.Message == kStartingGame) tasks_->countdownTold = true;
  game->LogLine(0, ChatLine(game.get(), m.Player, m.Message));
}

void ClientGame::matchStartL(const wire::GameCommandStartGame& s) {
  startL(s.Seed);
  if (!s.Started && !tasks_->countdownTold) game->LogLine(0, kMatchStarted);
  tasks_->countdownTold = false;
  if (!s.Started) return;
  if (PlayerPtr local = game->FindPlayer(LocalPlayer); local && local->Matrix) {
    mino::MatrixLock l(*local->Matrix);
    local->Matrix->MarkOutL();
  }
}

void ClientGame::summaryL(std::string_view winner) {
  tasks_->summaryDue = false;
  for (const std::string& line : tasks_->tally.SummaryL(*game, tasks_->clock->Now(), winner)) game->LogLine(0, line);
}

// ---------------------------------------------------------------------------------------
// The end of play.

void ClientGame::endedL(const std::string& notice) {
  const bool first = !Ended.exchange(true);
  game->LogLine(0, notice);
  game->setGameOverL(true);
  if (first) game->LogLine(0, "* Press Escape for the title menu to play again");
}

void ClientGame::connectionLost() {
  Game::Locked l(*game);
  if (Ended.load()) return;  // told already (a removal notice comes before the close)
  endedL("* Disconnected - connection to the server lost");
}

Status ClientGame::startCommandTask(net::ConnPtr conn, std::shared_ptr<Chan<wire::CommandPtr>> in) {
  auto t = Task::Start([this, in](const StopToken& stop) {
    HandleReadCommands(*in);
    // Ended by the server's side (a stop request closes the connection when we leave).
    if (!stop.StopRequested()) connectionLost();
  });
  if (!t.ok()) return t.error();
  tasks_->commands = std::move(t.value());
  // What was queued (a goodbye) still goes out; a peer that takes nothing is closed at the
  // write deadline.
  tasks_->commands.OnStop([conn] { conn->CloseWhenWritten(); });
  return {};
}

}  // namespace brikal::game
