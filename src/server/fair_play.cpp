// FairPlay: the accounting of cells, pieces and garbage behind one seat's claims.
//
// The baseline is the count of cells the reports so far are explained by: it starts at 0
// (an empty playfield), grows by a piece's cells for every piece spent and by a garbage
// row's cells for every delivered line spent, and shrinks by a row's width for every row a
// backed claim cleared. It never falls below the last report's count; what lies between the
// two is rows the player has shown cleared and not yet claimed (or part of a row). Pieces
// come from two allowances: a human hand's, with a few seconds of burst for reports that
// arrive bunched, and the game's speed limit's, which lets a player who played slowly
// catch up as the game's own two-minute speed measure does. The allowances grow only as
// reports arrive, so a claim spends no piece that no report can have shown, and before the
// match's first report nothing is backed.
#include "server/fair_play.h"

#include <algorithm>

#include "base/saturate.h"
#include "mino/matrix.h"

namespace brikal::server {

namespace {

constexpr int64_t kMicro = 1'000'000;  // allowances count millionths of a piece
// Burst of the human allowance, in pieces: four seconds at its rate.
constexpr int64_t kHandBurst = 20;
// Every landing of a combo falls within this of its first: the combo's time, at most
// 2 x (2.4 s + 1.2 s per row of the largest clear), and the time a report can arrive later
// than another sent after it.
constexpr auto kComboWindow = std::chrono::milliseconds(14'400 + 3'000);
// Lines that can have been waiting to be cancelled by a landing.
constexpr auto kReceivedWindow = std::chrono::seconds(30);
// The bonus stops growing at this combo count.
constexpr int64_t kTopCombo = 10;

int64_t Bonus(int64_t combo) {
  if (combo <= 1) return 0;
  if (combo <= 3) return 1;
  return mino::fibonacci(std::min<int64_t>(combo - 3, 7));
}

struct Counters {
  metrics::Counter dropped, refused, removed;
};

Counters& Counted() {
  static Counters c;
  return c;
}

int64_t CeilDiv(int64_t a, int64_t b) { return a <= 0 ? 0 : SatAdd(a, b - 1) / b; }

}  // namespace

FairPlay::FairPlay(Shape shape, int64_t speedLimit, TimePoint now)
    : shape_{std::max<int64_t>(shape.width, 2), std::max<int64_t>(shape.pieceCells, 1)} {
  hand_.rate = kHumanPiecesPerMinute;
  hand_.cap = kHandBurst * kMicro;
  if (speedLimit > 0) {
    // The game's tolerance above its limit; two minutes of it, as the speed is measured.
    limit_.rate = std::min<int64_t>(SatAdd(speedLimit, 5), kHumanPiecesPerMinute);
    limit_.cap = SatMul(SatAdd(SatMul(limit_.rate, 2), 2), kMicro);
  }
  Reset(now);
}

void FairPlay::Reset(TimePoint now) {
  hand_.tokens = hand_.cap;
  limit_.tokens = limit_.cap;
  refilled_ = began_ = now;
  baseline_ = cells_ = garbage_ = 0;
  over_ = shown_ = false;
  held_.clear();
  landings_.clear();
  received_.clear();
  dropped_ = refused_ = 0;
}

void FairPlay::refill(TimePoint now) {
  if (now <= refilled_) return;
  const auto passed = std::chrono::duration_cast<std::chrono::microseconds>(now - refilled_).count();
  const int64_t us = std::min<int64_t>(passed, int64_t{600} * kMicro);  // ten minutes fill any allowance
  refilled_ = now;
  for (Bucket* b : {&hand_, &limit_}) {
    if (b->rate <= 0) continue;
    b->tokens = std::min(b->cap, SatAdd(b->tokens, SatMul(us, b->rate) / 60));
  }
}

int64_t FairPlay::tokens() const {
  int64_t t = hand_.tokens;
  if (limit_.rate > 0) t = std::min(t, limit_.tokens);
  return t / kMicro;
}

void FairPlay::spend(int64_t pieces) {
  for (Bucket* b : {&hand_, &limit_}) {
    if (b->rate > 0) b->tokens = std::max<int64_t>(0, SatSub(b->tokens, SatMul(pieces, kMicro)));
  }
}

bool FairPlay::absorb(int64_t need) {
  if (need <= 0) return true;
  const int64_t rowCells = shape_.width - 1;  // a garbage row: all but its hole
  int64_t lines = std::min(garbage_, need / rowCells);
  int64_t pieces = CeilDiv(SatSub(need, SatMul(lines, rowCells)), shape_.pieceCells);
  if (pieces > tokens() && lines < garbage_) {
    ++lines;
    pieces = CeilDiv(SatSub(need, SatMul(lines, rowCells)), shape_.pieceCells);
  }
  if (pieces > tokens()) return false;
  spend(pieces);
  garbage_ -= lines;
  baseline_ = SatAdd(baseline_, SatAdd(SatMul(lines, rowCells), SatMul(pieces, shape_.pieceCells)));
  return true;
}

bool FairPlay::Report(int64_t cells, bool gameOver, TimePoint now) {
  refill(now);
  const bool possible = cells >= 0 && !(over_ && !gameOver) && absorb(SatSub(cells, baseline_));
  if (!possible) {
    if (now - began_ > kHold) {
      refused_ = SatAdd(refused_, 1);
      Counted().refused.Add();
    }
    return false;
  }
  cells_ = cells;
  over_ = gameOver;
  shown_ = true;
  return true;
}

void FairPlay::Received(int64_t lines, TimePoint now) {
  if (lines <= 0) return;
  garbage_ = SatAdd(garbage_, lines);
  received_.emplace_back(now, lines);
}

void FairPlay::Claim(int64_t lines, TimePoint now) {
  if (lines <= 0) return;
  if (held_.size() >= kMostHeld) {
    dropped_ = SatAdd(dropped_, 1);
    Counted().dropped.Add();
    return;
  }
  held_.push_back({lines, now});
}

int64_t FairPlay::comboBound(TimePoint now, int64_t& waiting) {
  while (!landings_.empty() && now - landings_.front() > kComboWindow) landings_.pop_front();
  while (!received_.empty() && now - received_.front().first > kReceivedWindow) received_.pop_front();
  waiting = 0;
  for (const auto& [at, lines] : received_) waiting = std::min(SatAdd(waiting, lines), kTopCombo);
  // This landing, the combo's first if it sent nothing, and every earlier one that sent a
  // claim.
  return std::min<int64_t>(2 + static_cast<int64_t>(landings_.size()), kTopCombo);
}

bool FairPlay::backFirst(TimePoint now) {
  if (!shown_) return false;
  const int64_t lines = held_.front().lines;
  // A landing of combo count C clearing L rows sends bonus(C) + L - 1 lines (one row: the
  // bonus alone), so the claim needs L rows. Landings that sent nothing because their lines
  // cancelled garbage waiting for the player count toward C too, at most one per line
  // received; each cleared a row of its own, which the claim pays for: the count of them
  // taken is the one that needs the fewest rows in all.
  int64_t waiting = 0;
  const int64_t combo = comboBound(now, waiting);
  int64_t best = -1, rows = 0;
  for (int64_t k = 0; k <= waiting && combo + k <= kTopCombo; ++k) {
    const int64_t own = std::max<int64_t>(1, SatAdd(SatSub(lines, Bonus(combo + k)), 1));
    if (own > shape_.pieceCells) continue;  // no piece spans more rows than it has cells
    if (best < 0 || own + k < rows) best = k, rows = own + k;
  }
  if (best < 0) return false;
  const int64_t cells = SatMul(rows, shape_.width);
  if (!absorb(SatSub(cells, SatSub(baseline_, cells_)))) return false;
  baseline_ = SatSub(baseline_, cells);
  for (int64_t used = best; used > 0 && !received_.empty();) {
    const int64_t take = std::min(used, received_.front().second);
    used -= take;
    if ((received_.front().second -= take) == 0) received_.pop_front();
  }
  for (int64_t i = 0; i <= best; ++i) landings_.push_back(now);
  while (landings_.size() > kTopCombo) landings_.pop_front();  // more count for nothing
  return true;
}

int64_t FairPlay::Settle(TimePoint now) {
  int64_t lines = 0;
  for (Expire(now); !held_.empty() && backFirst(now); Expire(now)) {
    lines = SatAdd(lines, held_.front().lines);
    held_.pop_front();
  }
  return lines;
}

void FairPlay::Expire(TimePoint now) {
  // Claims wait in the order they came: the ones that waited too long are at the front.
  while (!held_.empty() && now - held_.front().at > kHold) {
    dropped_ = SatAdd(dropped_, 1);
    Counted().dropped.Add();
    held_.pop_front();
  }
}

void FairPlay::CountRemoval() { Counted().removed.Add(); }

std::vector<metrics::Family> FairPlayFamilies() {
  const Counters& c = Counted();
  return {{"brikal_garbage_claims_dropped_total", "Garbage claims no playfield report backed in time.", "",
           {{"", c.dropped.Value()}}},
          {"brikal_playfield_reports_refused_total", "Playfield reports no play can explain.", "",
           {{"", c.refused.Value()}}},
          {"brikal_players_removed_invalid_play_total", "Players removed for invalid play.", "",
           {{"", c.removed.Value()}}}};
}

}  // namespace brikal::server
