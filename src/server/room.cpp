// Room: the server's duties for one game: roster notices, match starts, the distribution
// pass with the idle kick and the end of a match, garbage delivery, restarts, dropping closed
// players.
#include "server/room.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/saturate.h"
#include "game/timers.h"
#include "mino/matrix.h"
#include "mino/rules.h"
#include "server/server_metrics.h"
#include "wire/codec.h"
#include "wire/delta.h"
#include "wire/playfield.h"

namespace brikal::server {

using game::TimePoint;

namespace {

template <typename T>
std::shared_ptr<T> Make() {
  return std::make_shared<T>();
}

// The roster as every player is told it.
wire::CommandPtr RosterL(const game::Game& g) BRIKAL_REQUIRES(g.Capability()) {
  auto roster = Make<wire::GameCommandUpdateGame>();
  for (const auto& [pid, p] : g.Players) roster->Players[pid] = p->Name;
  return roster;
}

// A removal the server decided on its own: one log line naming the player, its address and
// why, and the count by reason.
void LogRemovalL(game::Game& g, const Seat& s, int64_t id, const char* reason, counters::Kick kind)
    BRIKAL_REQUIRES(g.Capability()) {
  g.Logf(0, "Removed %s (player %lld, %s): %s", s.player->Name.c_str(), static_cast<long long>(id),
         s.address.empty() ? s.via.c_str() : (s.via + " " + s.address).c_str(), reason);
  counters::Kicked(kind);
}

}  // namespace

// The UpdateMatrix lines of the last distribution pass, kept so that each pass encodes once
// for all its recipients and an unchanged playfield is not encoded again. A playfield's text
// is kept only where it stands in those lines: the next pass copies it from there.
struct Room::Distribution {
  struct Seen {
    std::shared_ptr<mino::Matrix> matrix;  // held, so that its address is not reused
    uint64_t version = 0;
    wire::KeptPlayfield kept;     // the cells' part of its text
    std::size_t line = 0;         // its text: lines[line], from at, size bytes
    std::size_t at = 0;
    std::size_t size = 0;         // 0: not written yet
  };
  std::map<int64_t, Seen> seen;        // per player
  std::vector<int64_t> order;          // the players' IDs in the order a line's keys take
  std::vector<wire::CommandPtr> lines; // empty until the first pass
  wire::DeltaStream stream;            // what the readers of the delta form in step hold

  std::string_view TextOf(const Seen& s) const {
    if (s.size == 0 || s.line >= lines.size()) return {};
    // Every line here is one this record made.
    const auto& line = static_cast<const wire::GameCommandEncoded&>(*lines[s.line]).Line;
    if (s.at > line.size() || s.size > line.size() - s.at) return {};
    return std::string_view(line).substr(s.at, s.size);
  }
};

// ---------------------------------------------------------------------------------------
// Seats, creation and teardown.

void Seat::Write(wire::CommandPtr command) const {
  if (Conn) Conn->Write(std::move(command));
}

SeatPtr NewSeat(std::string_view name, net::ConnPtr conn, game::TimePoint now) {
  auto s = std::make_shared<Seat>();
  s->player = game::NewPlayer(name);
  s->player->ID = conn ? conn->Player() : 0;
  s->Conn = std::move(conn);
  s->Moved = now;
  return s;
}

Room::Room(Private, game::GamePtr g, std::unique_ptr<game::Timers> timers, const Timing& timing)
    : game(std::move(g)),
      timing_(timing),
      timers_(std::move(timers)),
      distribution_(std::make_unique<Distribution>()) {
  // The playfields only take what clients send and never land a piece, so they have nothing
  // to post: the queue is closed from the start and the game needs no event task.
  game->Event->Close();
}

Result<RoomPtr> NewRoom(game::LogQueuePtr logger, const TimerSource& source, const Timing& timing) {
  auto g = game::NewGame(game::kRank, std::move(logger), nullptr, timing.game);
  if (!g.ok()) return g.error();
  g.value()->SetPlayfieldsStateOnly();
  // Server games share their wake-ups through the timer slack.
  auto timers = std::make_unique<game::Timers>(source.NewGroup(timing.timerSlack));
  auto room = std::make_shared<Room>(Room::Private{}, std::move(g.value()), std::move(timers), timing);
  Room* raw = room.get();
  room->timers_->Every(timing.dropClosed, [raw] {
    raw->handleDropTerminatedPlayers();
    return !raw->game->Terminated.load();
  });
  return room;
}

Room::~Room() { Shutdown(); }

game::TimePoint Room::Now() const { return timers_->Now(); }

void Room::Shutdown() {
  std::call_once(shutdown_, [this] { timers_->Stop(); });
}

// ---------------------------------------------------------------------------------------
// Roster.

void Room::AddPlayer(const SeatPtr& seat) {
  game::Game::Locked l(*game);
  AddPlayerL(seat);
}

void Room::AddPlayerL(const SeatPtr& seat) {
  if (!seat || !seat->player) return;
  const game::PlayerPtr& player = seat->player;
  int64_t id = player->ID;
  if (id == 0 && seat->Conn) id = seat->Conn->Player();
  if (id == 0) {
    id = nextPlayer_;
    nextPlayer_ = SatAdd(nextPlayer_, 1);
  }
  player->ID = id;
  if (seat->Conn) seat->Conn->SetPlayer(id);
  if (!game->AddPlayerL(player)) return;
  seats_[id] = seat;
  seat->fair.emplace(FairPlay::Shape{game::kPlayfieldWidth, game->Rank}, SpeedLimit, Now());

  auto ack = Make<wire::GameCommandJoinGame>();
  ack->PlayerID = id;
  // A reader of the delta form learns here that this server speaks it.
  if (seat->version >= wire::kDeltaVersion) ack->Version = wire::kDeltaVersion;
  WriteToL(*seat, ack);
  const bool now = rosterChangedL(seat.get());
  if (game->Started) {
    auto start = Make<wire::GameCommandStartGame>();
    start->Seed = game->Seed;
    start->Started = true;
    WriteToL(*seat, start);
  }
  if (game->Players.size() > 1) rosterNoticeL(id, true, player->Name + " has joined the game", now);
}

void Room::RemovePlayer(int64_t id) {
  game::Game::Locked l(*game);
  RemovePlayerL(id);
}

void Room::RemovePlayerL(int64_t id) {
  game::PlayerPtr gone = game->RemovePlayerL(id);
  if (!gone) return;
  seats_.erase(id);
  if (game->Players.empty()) {
    stopL();
    return;
  }
  rosterNoticeL(id, false, gone->Name + " has left the game", rosterChangedL(nullptr));
}

namespace {

// The join and leave notices the gathered one names; beyond, they are counted.
constexpr std::size_t kHeldNotices = 5;

}  // namespace

bool Room::rosterChangedL(const Seat* joiner) {
  const TimePoint now = timers_->Now();
  const Duration interval = timing_.rosterInterval;
  if (!rosterHeld_ && (rosterAt_ == TimePoint{} || now - rosterAt_ >= interval)) {
    rosterAt_ = now;
    writeRosterL();
    return true;
  }
  if (joiner) {
    WriteToL(*joiner, RosterL(*game));
    held_.joins.emplace(joiner->player->ID, held_.notices.end());
  }
  if (!rosterHeld_) {
    rosterHeld_ = true;
    timers_->At(rosterAt_ + interval, [this] { flushRoster(); });
  }
  return false;
}

void Room::writeRosterL() {
  toldRoster_.clear();
  for (const auto& [pid, p] : game->Players) toldRoster_[pid] = p->Name;
  WriteAllL(RosterL(*game));
}

void Room::rosterNoticeL(int64_t id, bool joined, std::string text, bool now) {
  if (now) {
    WriteMessageL(text);
    return;
  }
  const auto join = held_.joins.find(id);
  if (join == held_.joins.end()) {
    held_.notices.push_back(std::move(text));
  } else if (joined) {
    join->second = held_.notices.insert(held_.notices.end(), std::move(text));
  } else {
    // Joined and left within the gathering: its join notice goes too, and nothing is told.
    if (join->second != held_.notices.end()) held_.notices.erase(join->second);
    held_.joins.erase(join);
  }
}

void Room::flushRoster() {
  game::Game::Locked l(*game);
  if (!rosterHeld_) return;
  rosterHeld_ = false;
  rosterAt_ = timers_->Now();
  const Held held = std::exchange(held_, Held{});
  if (game->Terminated.load() || game->Players.empty()) return;
  // Changes that undid each other (joins and leaves within the interval) tell nothing.
  bool same = toldRoster_.size() == game->Players.size();
  for (auto it = toldRoster_.begin(); same && it != toldRoster_.end(); ++it) {
    const auto p = game->Players.find(it->first);
    same = p != game->Players.end() && p->second->Name == it->second;
  }
  if (!same) writeRosterL();
  if (held.notices.empty()) return;
  std::string text;
  std::size_t kept = 0;
  for (const std::string& n : held.notices) {
    if (kept++ == kHeldNotices) break;
    text += (text.empty() ? "" : "; ") + n;
  }
  if (held.notices.size() > kHeldNotices) text += " (and " + std::to_string(held.notices.size() - kHeldNotices) + " more)";
  WriteMessageL(text);
}

Seat* Room::SeatL(int64_t id) {
  auto it = seats_.find(id);
  return it == seats_.end() ? nullptr : it->second.get();
}

std::vector<SeatPtr> Room::SeatsL() const {
  std::vector<SeatPtr> out;
  out.reserve(seats_.size());
  for (const auto& [id, s] : seats_) out.push_back(s);
  return out;
}

void Room::WriteAllL(const wire::CommandPtr& command) {
  if (!command) return;
  std::vector<net::ConnPtr> to;
  to.reserve(seats_.size());
  for (const auto& [id, s] : seats_) {
    if (s->Conn && !s->Conn->Terminated()) to.push_back(s->Conn);
  }
  if (to.empty()) return;
  // One encoding for every recipient.
  wire::CommandPtr line = command;
  if (to.size() > 1 && command->Command() != wire::CommandUnknown) {
    line = std::make_shared<wire::GameCommandEncoded>(command->Command(), wire::Encode(*command));
  }
  game->PostL(std::move(to), std::move(line));
}

void Room::WriteToL(const Seat& seat, wire::CommandPtr command) {
  if (!seat.Conn || seat.Conn->Terminated() || !command) return;
  game->PostL({seat.Conn}, std::move(command));
}

void Room::WriteMessageL(std::string_view text) {
  game->LogLine(0, text);
  auto m = Make<wire::GameCommandMessage>();
  m->Player = -1;
  m->Message = std::string(text);
  WriteAllL(m);
}

void Room::stopL() {
  if (game->Terminated.load() || Eternal) return;
  game->Terminated.store(true);
  std::vector<int64_t> ids;
  for (const auto& [id, p] : game->Players) ids.push_back(id);
  for (int64_t id : ids) RemovePlayerL(id);
  timers_->Wind();
}

void Room::kickL(int64_t id, const std::string& reason) {
  // The player learns why and its connection closes, so its client can say so and join
  // again; the notice goes out first, the close follows a little later.
  const Seat* s = SeatL(id);
  if (!s) return;
  auto d = Make<wire::GameCommandDisconnect>();
  d->Player = id;
  d->Message = reason;
  WriteToL(*s, d);
  // By then the notice is queued (it leaves as the game's lock is let go); the connection
  // closes once it is written, so a player with lines still waiting learns why.
  timers_->At(timers_->Now() + timing_.kickClose, [conn = s->Conn] {
    if (conn) conn->CloseWhenWritten();
  }, /*keep=*/true);
}

bool Room::JudgeL(int64_t id) {
  Seat* s = SeatL(id);
  if (!s || !s->fair || s->fair->Offences() <= FairPlay::kMostOffences) return false;
  game->Logf(0, "Removed %s (player %lld, %s) for invalid play: %lld garbage claims dropped, %lld reports refused",
             s->player->Name.c_str(), static_cast<long long>(id), s->address.empty() ? "no address" : s->address.c_str(),
             static_cast<long long>(s->fair->Dropped()), static_cast<long long>(s->fair->Refused()));
  FairPlay::CountRemoval();
  counters::Kicked(counters::Kick::kInvalidPlay);
  kickL(id, "Removed for invalid play");
  RemovePlayerL(id);
  return true;
}

void Room::handleDropTerminatedPlayers() {
  game::Game::Locked l(*game);
  if (game->Terminated.load()) return;
  std::vector<int64_t> closed;
  for (const auto& [id, s] : seats_) {
    if (s->Conn && s->Conn->Terminated()) closed.push_back(id);
  }
  for (int64_t id : closed) RemovePlayerL(id);
}

// ---------------------------------------------------------------------------------------
// Matches.

int64_t Room::Start(int64_t seed) {
  game::Game::Locked l(*game);
  return StartL(seed);
}

int64_t Room::StartL(int64_t seed) {
  std::vector<int64_t> failed;
  if (!game->BeginL(seed, timers_->Now(), failed)) return game->Seed;
  // The server deals nothing after the first piece (its playfields take what the players
  // send), so it lets the bags go: two generators' state per player.
  for (const auto& [id, p] : game->Players) {
    if (p->Preview) p->Preview->AttachBag(nullptr);
    if (p->Matrix) p->Matrix->AttachBag(nullptr);
  }
  for (int64_t id : failed) {
    if (const Seat* s = SeatL(id)) LogRemovalL(*game, *s, id, "Failed to take piece", counters::Kick::kFailedPiece);
    kickL(id, "Failed to take piece");
    RemovePlayerL(id);
  }
  for (const auto& [id, s] : seats_) {
    if (s->fair) s->fair->Reset(timers_->Now());
  }
  if (!Local) counters::MatchStarted();
  auto start = Make<wire::GameCommandStartGame>();
  start->Seed = game->Seed;
  WriteAllL(start);
  if (!firstMatchStarted_) {
    firstMatchStarted_ = true;
    startFirstMatchTasksL();
  }
  return game->Seed;
}

void Room::StartAfter(Duration wait, bool quiet) {
  timers_->At(timers_->Now(), [this, wait, quiet] {
    {
      game::Game::Locked l(*game);
      if (game->Terminated.load()) return;
      if (!quiet) WriteMessageL("Starting game...");
    }
    timers_->At(timers_->Now() + wait, [this] {
      if (!game->Terminated.load()) Start(0);
    });
  });
}

void Room::startFirstMatchTasksL() {
  timers_->Every(timing_.game.fallTime, [this] {
    handleDistributeMatrixes();
    return !game->Terminated.load();
  });
  // Garbage is delivered on the ticks of its own period from now on, by a pass that is
  // scheduled only while some is pending (GarbageRoutedL).
  garbageOrigin_ = timers_->Now();
  for (const auto& [id, s] : seats_) {
    if (s->pendingGarbage > 0) {
      GarbageRoutedL();
      break;
    }
  }
}

void Room::Reset() {
  game::Game::Locked l(*game);
  ResetL();
}

void Room::ResetL() {
  Starting = false;
  game->ResetL();
  for (const auto& [id, s] : seats_) {
    s->totalGarbageSent = 0;
    s->totalGarbageReceived = 0;
    s->pendingGarbage = 0;
  }
  WriteAllL(Make<wire::GameCommandJoinGame>());
  // The reset notice empties the readers' copies: the next pass gives them whole.
  distribution_->stream.Clear();
}

void Room::endMatchL(int64_t alive, const std::string& lastAlive) {
  game->setGameOverL(true);
  const TimePoint now = timers_->Now();
  if (Local) {
    WriteMessageL("Game over");
    timers_->At(now + timing_.practiceRestart, [this] {
      game::Game::Locked l(*game);
      if (game->Terminated.load()) return;
      ResetL();
      StartL(0);
    });
    return;
  }
  counters::MatchEnded();
  const std::string winner = alive > 0 ? lastAlive : "Tie!";
  auto over = Make<wire::GameCommandGameOver>();
  over->Winner = winner;
  WriteAllL(over);
  WriteMessageL("Game over - winner: " + winner);
  WriteMessageL("Garbage sent/received:");
  for (const auto& [id, s] : seats_) {
    WriteMessageL(s->player->Name + " - " + std::to_string(s->totalGarbageSent) + "/" +
                  std::to_string(s->totalGarbageReceived));
  }
  if (game->Players.size() < 2) WriteMessageL("Game will start when there are at least two players");
  timers_->At(now + timing_.restartPoll, [this] { pollRestart(); });
}

void Room::pollRestart() {
  game::Game::Locked l(*game);
  if (game->Terminated.load()) return;
  if (game->Players.size() >= 2) {
    ResetL();
    StartL(0);
    return;
  }
  timers_->At(timers_->Now() + timing_.restartPoll, [this] { pollRestart(); });
}

// ---------------------------------------------------------------------------------------
// The distribution pass and garbage delivery.

void Room::handleDistributeMatrixes() {
  game::Game::Locked l(*game);
  if (game->Terminated.load()) return;
  const TimePoint now = timers_->Now();
  int64_t alive = 0;
  std::string lastAlive;
  const std::vector<std::pair<int64_t, SeatPtr>> seats(seats_.begin(), seats_.end());
  for (const auto& [id, s] : seats) {
    if (s->fair) s->fair->Expire(now);
    if (JudgeL(id)) continue;
    const game::PlayerPtr& p = s->player;
    const bool finished = game::MatrixOver(p->Matrix);
    if (!Local && !game->gameOver && !finished && now - s->Moved >= timing_.idleGrace &&
        now - game->TimeStarted >= timing_.idleGrace) {
      s->Idle += timing_.game.fallTime;
      if (s->Idle >= timing_.idleLimit) {
        LogRemovalL(*game, *s, id, "Idling is not allowed", counters::Kick::kIdle);
        kickL(id, "Idling is not allowed");
        RemovePlayerL(id);
      }
    }
    if (!game->gameOver && !finished) {
      ++alive;
      lastAlive = p->Name;
    }
  }
  if (!game->gameOver && alive < (Local ? 1 : 2)) endMatchL(alive, lastAlive);
  distributeL();
}

void Room::WantWholeL(int64_t id) {
  if (Seat* s = SeatL(id)) s->inStep = false;
}

void Room::distributeL() {
  // The lobby's values travel with the playfield.
  for (const auto& [id, seat] : seats_) {
    const game::PlayerPtr& p = seat->player;
    if (!p->Matrix) continue;
    mino::MatrixLock l(*p->Matrix);
    p->Matrix->SetNameAndTotalsL(p->Name, seat->totalGarbageSent, seat->totalGarbageReceived);
  }
  std::vector<net::ConnPtr> whole, changes;
  bool deltaReaders = false;
  for (const auto& [id, s] : seats_) {
    if (!s->Conn || s->Conn->Terminated()) continue;
    if (s->version < wire::kDeltaVersion) {
      whole.push_back(s->Conn);
      continue;
    }
    deltaReaders = true;
    (s->inStep ? changes : whole).push_back(s->Conn);
    s->inStep = true;
  }
  if (!whole.empty()) {
    for (const wire::CommandPtr& line : distributionLinesL()) game->PostL(whole, line);
  }
  wire::DeltaStream& stream = distribution_->stream;
  if (!deltaReaders) {
    stream.Clear();  // whoever reads it next starts whole
    return;
  }
  // The stream moves on with every pass, so that a reader that was given whole lines now
  // holds what the next pass's changes start from.
  stream.Begin(!changes.empty());
  for (const auto& [id, seat] : seats_) {
    const std::shared_ptr<mino::Matrix>& m = seat->player->Matrix;
    if (!m || unannouncedL(id)) continue;
    mino::MatrixLock l(*m);
    stream.Add(id, m);
  }
  for (std::string& line : stream.Finish()) {
    game->PostL(changes, std::make_shared<wire::GameCommandEncoded>(wire::CommandUpdateMatrix, std::move(line)));
  }
}

const std::vector<wire::CommandPtr>& Room::distributionLinesL() {
  Distribution& d = *distribution_;
  bool changed = d.lines.empty();
  bool roster = false;
  for (auto it = d.seen.begin(); it != d.seen.end();) {
    if (game->Players.count(it->first)) {
      ++it;
      continue;
    }
    it = d.seen.erase(it);
    roster = true;
  }
  for (const auto& [id, seat] : seats_) {
    if (unannouncedL(id)) continue;
    const game::PlayerPtr& p = seat->player;
    auto [seen, added] = d.seen.try_emplace(id);
    roster |= added;
    if (!p->Matrix) {
      changed |= seen->second.matrix != nullptr;
      continue;
    }
    mino::Matrix& m = *p->Matrix;
    mino::MatrixLock l(m);
    // An unchanged playfield keeps its text.
    changed |= seen->second.matrix != p->Matrix || seen->second.version != mino::Revision(m);
  }
  if (roster) {
    d.order.clear();
    for (const auto& [id, s] : d.seen) d.order.push_back(id);
    wire::UpdateMatrixLine::Order(d.order);
  }
  if (changed || roster) writeDistributionLinesL();
  return d.lines;
}

void Room::writeDistributionLinesL() {
  Distribution& d = *distribution_;
  // Every playfield's text, in ID order: a kept one as it stands in the last lines (which
  // stay until the new ones are made), a new one written into this thread's scratch buffer.
  struct Text {
    int64_t id;
    Distribution::Seen* seen;
    std::string_view kept;
    std::size_t at = 0, size = 0;  // in scratch, when kept is empty
  };
  thread_local std::string scratch;
  thread_local std::vector<Text> texts;
  scratch.clear();
  texts.clear();
  for (auto& [id, s] : d.seen) {
    Text t{id, &s, {}};
    const std::string_view old = d.TextOf(s);
    const game::PlayerPtr& p = game->Players.at(id);
    t.at = scratch.size();
    if (!p->Matrix) {
      s.matrix.reset();
      s.kept.Forget();
      scratch += "null";
    } else {
      mino::Matrix& m = *p->Matrix;
      mino::MatrixLock l(m);
      if (s.matrix == p->Matrix && s.version == mino::Revision(m) && !old.empty()) {
        t.kept = old;
      } else {
        if (s.matrix != p->Matrix) s.kept.Forget();
        s.kept.Append(m, old, scratch);
        s.matrix = p->Matrix;
        s.version = mino::Revision(m);
      }
    }
    t.size = t.kept.empty() ? scratch.size() - t.at : t.kept.size();
    texts.push_back(t);
  }

  // Lines of consecutive players by ID, as many as keep each within the limit readers accept
  // (room for the envelope and each key with its punctuation, with some to spare); within a
  // line the keys go in the order map keys take.
  constexpr std::size_t kEnvelope = 64, kPerEntry = 32;
  std::vector<wire::CommandPtr> lines;
  std::size_t begin = 0;
  do {
    std::size_t size = kEnvelope, end = begin;
    for (; end < texts.size(); ++end) {
      const std::size_t entry = texts[end].size + kPerEntry;
      if (end > begin && size + entry > wire::kMaxLineLength) break;
      size += entry;
    }
    std::string line;
    line.reserve(size);  // kept until the next change: no slack of a doubled string
    wire::UpdateMatrixLine writer(line);
    const auto first = texts.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = texts.begin() + static_cast<std::ptrdiff_t>(end);
    for (const int64_t id : d.order) {
      if (id < first->id || id > (last - 1)->id) continue;  // texts and order hold the same IDs
      Text& t = *std::lower_bound(first, last, id, [](const Text& a, int64_t b) { return a.id < b; });
      writer.Key(id);
      t.seen->line = lines.size();
      t.seen->at = line.size();
      t.seen->size = t.size;
      if (t.kept.empty()) {
        line.append(scratch, t.at, t.size);
      } else {
        line.append(t.kept);
      }
    }
    writer.Finish();
    lines.push_back(std::make_shared<wire::GameCommandEncoded>(wire::CommandUpdateMatrix, std::move(line)));
    begin = end;
  } while (begin < texts.size());
  d.lines.swap(lines);
}

void Room::GarbageRoutedL() {
  if (garbageArmed_ || !firstMatchStarted_ || game->Terminated.load()) return;
  const TimePoint now = timers_->Now();
  const Duration period = timing_.garbageDelivery;
  TimePoint tick = now;
  if (period > Duration::zero()) {
    const auto passed = (now - garbageOrigin_) / period;
    tick = garbageOrigin_ + (passed + 1) * period;
  }
  garbageArmed_ = true;
  timers_->At(tick, [this] { handleDistributeGarbage(); });
}

void Room::handleDistributeGarbage() {
  game::Game::Locked l(*game);
  garbageArmed_ = false;
  if (game->Terminated.load()) return;
  for (const auto& [id, s] : seats_) {
    if (s->pendingGarbage <= 0) continue;
    auto g = Make<wire::GameCommandReceiveGarbage>();
    g->Lines = s->pendingGarbage;
    WriteToL(*s, g);
    if (s->fair) s->fair->Received(g->Lines, timers_->Now());
    s->pendingGarbage = 0;
  }
}

}  // namespace brikal::server
