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
// Lines that can have been waiting to be cancelled by a landing.
constexpr auto kReceivedWindow = std::chrono::seconds(30);
// Combos kept in view at most; a seat's claims within a combo's time are far fewer.
constexpr std::size_t kMostChains = 32;
// The bonus stops growing at this combo count.
constexpr int64_t kTopCombo = 10;

int64_t Bonus(int64_t combo) {
  if (combo <= 1) return 0;
  if (combo <= 3) return 1;
  return mino::fibonacci(std::min<int64_t>(combo - 3, 7));
}

// What a landing adds to its combo's time: 2.4 s and 1.2 s a row, halved for every landing
// of the combo before it (rounded up to the microsecond).
FairPlay::Duration ComboTime(int64_t rows, int64_t combo) {
  const int64_t halvings = std::clamp<int64_t>(combo - 1, 0, 40);
  const int64_t us = 2'400'000 + 1'200'000 * std::clamp<int64_t>(rows, 0, 64);
  return std::chrono::microseconds(((us - 1) >> halvings) + 1);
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
    : shape_{std::max<int64_t>(shape.width, 2), std::max<int64_t>(shape.pieceCells, 1)},
      grace_(speedLimit > 0 ? kLimitGrace + kHold : Duration::zero()) {
  hand_.rate = kHumanPiecesPerMinute;
  hand_.start = hand_.cap = kHandBurst * kMicro;
  if (speedLimit > 0) {
    // The game's tolerance above its limit; two minutes of it, as the speed is measured. A
    // match starts with what the limit lets a player have locked by the end of its grace
    // (the speed check crashes a player with more), and two pieces for reports in flight.
    limit_.rate = std::min<int64_t>(SatAdd(speedLimit, 5), kHumanPiecesPerMinute);
    limit_.cap = SatMul(SatAdd(SatMul(limit_.rate, 2), 2), kMicro);
    const int64_t graceUs = std::chrono::duration_cast<std::chrono::microseconds>(kLimitGrace).count();
    limit_.start = std::min(limit_.cap, SatAdd(SatMul(limit_.rate, graceUs) / 60, 2 * kMicro));
  }
  Reset(now);
}

void FairPlay::Reset(TimePoint now) {
  hand_.tokens = hand_.start;
  limit_.tokens = limit_.start;
  refilled_ = began_ = now;
  baseline_ = cells_ = garbage_ = 0;
  over_ = shown_ = false;
  held_.clear();
  chains_.clear();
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
    // Just after the start it can be the last report of the match before, still on its way.
    if (now - began_ > std::max<Duration>(kHold, grace_)) {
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
    drop(now);
    return;
  }
  held_.push_back({lines, now});
}

int64_t FairPlay::waiting(TimePoint at) {
  while (!received_.empty() && at - received_.front().first > kReceivedWindow) received_.pop_front();
  int64_t lines = 0;
  for (const auto& [when, n] : received_) {
    if (when <= at) lines = std::min(SatAdd(lines, n), kTopCombo);
  }
  return lines;
}

// A landing of combo count C clearing L rows sends bonus(C) + L - 1 lines (one row: the bonus
// alone), less what it cancels, so a claim needs L rows at least. Before it the chain may
// have had landings that sent nothing: at most one per line waiting to be cancelled (each
// cleared a row, which the claim pays for), and at a combo's start its first, a single row.
// Of the counts of them, the one that needs the fewest rows in all; of equal ones, the
// longer combo. The combo's time grows by what each landing can have added: every row its
// piece spans for the landings that cancelled, the rows cancelled lines can have hidden.
std::optional<FairPlay::Way> FairPlay::fit(const Chain& c, bool fresh, int64_t lines, int64_t cancels,
                                           int64_t waiting, TimePoint at) const {
  if (!fresh && at > c.end + kJitter) return std::nullopt;  // that combo has run out
  const int64_t before = fresh ? 0 : c.landings;
  const int64_t silentRows = waiting > 0 ? shape_.pieceCells : 1;
  std::optional<Way> best;
  for (int64_t k = 0; k <= cancels + (fresh ? 1 : 0); ++k) {
    const int64_t combo = SatAdd(before, k + 1);
    const int64_t own = std::max<int64_t>(1, SatAdd(SatSub(lines, Bonus(combo)), 1));
    if (own > shape_.pieceCells) continue;  // no piece spans more rows than it has cells
    if (best && own + k > best->rows) continue;
    Way w{own + k, fresh ? std::max<int64_t>(0, k - 1) : k, {combo, fresh ? at : c.end}};
    for (int64_t i = 1; i <= k; ++i) w.chain.end += ComboTime(silentRows, before + i);
    w.chain.end += ComboTime(std::min(shape_.pieceCells, SatAdd(own, waiting)), combo);
    best = w;
  }
  return best;
}

void FairPlay::advance(const Chain& chosen, int64_t lines, int64_t waiting, TimePoint at) {
  // The other chains hold the claim as it is: the lines waiting are cancelled once, by the
  // way chosen, which pays for their rows.
  std::vector<Chain> next{chosen};
  next.reserve(chains_.size() + 2);
  for (const Chain& c : chains_) {
    if (auto w = fit(c, false, lines, 0, waiting, at)) next.push_back(w->chain);
  }
  if (auto w = fit({}, true, lines, 0, waiting, at)) next.push_back(w->chain);
  // A chain with no more landings and no later end than another adds nothing.
  std::sort(next.begin(), next.end(), [](const Chain& a, const Chain& b) {
    return a.landings != b.landings ? a.landings > b.landings : a.end > b.end;
  });
  chains_.clear();
  for (const Chain& c : next) {
    if (chains_.empty() || c.end > chains_.back().end) chains_.push_back(c);
  }
  if (chains_.size() > kMostChains) chains_.erase(chains_.begin() + kMostChains, chains_.end());
}

bool FairPlay::backFirst() {
  if (!shown_) return false;
  const Held claim = held_.front();
  const int64_t wait = waiting(claim.at);
  // The combo the claim's landing can have been in that needs the fewest rows; it is judged
  // at the time the claim came, however long it waited for its report.
  std::optional<Way> best = fit({}, true, claim.lines, wait, wait, claim.at);
  for (const Chain& c : chains_) {
    const auto w = fit(c, false, claim.lines, wait, wait, claim.at);
    if (w && (!best || w->rows < best->rows || (w->rows == best->rows && w->chain.landings > best->chain.landings))) {
      best = w;
    }
  }
  if (!best) return false;
  const int64_t cells = SatMul(best->rows, shape_.width);
  if (!absorb(SatSub(cells, SatSub(baseline_, cells_)))) return false;
  baseline_ = SatSub(baseline_, cells);
  for (int64_t used = best->cancelled; used > 0 && !received_.empty();) {
    const int64_t take = std::min(used, received_.front().second);
    used -= take;
    if ((received_.front().second -= take) == 0) received_.pop_front();
  }
  advance(best->chain, claim.lines, wait, claim.at);
  return true;
}

int64_t FairPlay::Settle(TimePoint now) {
  int64_t lines = 0;
  for (Expire(now); !held_.empty() && backFirst(); Expire(now)) {
    lines = SatAdd(lines, held_.front().lines);
    held_.pop_front();
  }
  return lines;
}

void FairPlay::Expire(TimePoint now) {
  // Claims wait in the order they came: the ones that waited too long are at the front.
  while (!held_.empty() && now - held_.front().at > kHold) {
    drop(now);
    held_.pop_front();
  }
}

void FairPlay::drop(TimePoint now) {
  if (now - began_ < grace_) return;
  dropped_ = SatAdd(dropped_, 1);
  Counted().dropped.Add();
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
