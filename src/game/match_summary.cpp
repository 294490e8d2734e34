// Pieces counted from the playfields seen, and the summary's text.
#include "game/match_summary.h"

#include <algorithm>
#include <cstdlib>

#include "base/saturate.h"
#include "mino/piece.h"
#include "mino/rules.h"

namespace brikal::game {

namespace {

// How far past the piece seen last a piece of another shape is looked for: three cycles of
// the seven shapes.
constexpr std::size_t kLookAhead = 21;

// Every cell of the piece is a settled cell: it has locked where it stands.
bool Settled(const mino::Matrix& m) BRIKAL_REQUIRES(m.Capability()) {
  if (!m.P || m.P->Cells.empty()) return false;
  for (const mino::Point& c : m.P->Cells) {
    const mino::Point at = mino::Offset(m.P->Position, c);
    if (mino::BlockAt(m, at.X, at.Y) == mino::BlockNone) return false;
  }
  return true;
}

// "45s", "3m07s", "1h02m00s".
std::string LengthText(int64_t seconds) {
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (h > 0) return std::to_string(h) + "h" + two(m) + "m" + two(s) + "s";
  if (m > 0) return std::to_string(m) + "m" + two(s) + "s";
  return std::to_string(s) + "s";
}

std::string Padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

void MatchTally::Begin(int64_t seed, const std::vector<mino::Mino>& minos, TimePoint now) {
  bag_ = mino::NewBag(seed, minos, 0);
  order_.clear();
  seen_.clear();
  began_ = now;
}

void MatchTally::End() {
  bag_.reset();
  order_.clear();
  seen_.clear();
}

mino::Block MatchTally::dealt(std::size_t i) {
  while (order_.size() <= i) order_.push_back(mino::NewPiece(bag_->Take(), {0, 0})->Solid);
  return order_[i];
}

void MatchTally::See(int64_t id, const mino::Matrix& m) {
  if (!bag_ || !m.P) return;
  int64_t cells = 0;
  for (std::size_t i = 0; i < m.M.size(); ++i) cells += m.M[i] != mino::BlockNone;
  const int64_t rows = m.LinesCleared;
  auto [it, first] = seen_.try_emplace(id);
  Look& look = it->second;
  look.placed = m.GameOver && Settled(m);
  const mino::Block solid = m.P->Solid;
  // The same shape as last time is taken for the same piece: a shape twice running (at the
  // turn of a cycle) is counted once the next shape comes.
  if (!first && solid == look.solid) return;
  // Of this shape's next places in the sequence, the one nearest to what the cells say:
  // every piece placed since the last look brought four cells, every row cleared took a
  // row's width away (rising garbage, which brings cells too, makes that a little high).
  // The first look takes the shape's first place.
  const int64_t since = first ? 0 : std::max<int64_t>((cells - look.cells + m.W * (rows - look.rows)) / 4, 1);
  const auto from = static_cast<std::size_t>(look.index + 1);
  int64_t best = -1;
  for (std::size_t i = from; i < from + kLookAhead; ++i) {
    if (dealt(i) != solid) continue;
    const auto at = static_cast<int64_t>(i);
    if (best < 0 || std::abs(at - look.index - since) < std::abs(best - look.index - since)) best = at;
    if (first || at - look.index >= since) break;  // the later ones are only further off
  }
  if (best < 0) return;  // not a piece of this sequence
  look.index = best;
  look.solid = solid;
  look.cells = cells;
  look.rows = rows;
}

int64_t MatchTally::Pieces(int64_t id) const {
  auto it = seen_.find(id);
  if (it == seen_.end() || it->second.index < 0) return 0;
  return it->second.index + (it->second.placed ? 1 : 0);
}

void MatchTally::SeeAllL(const Game& g) {
  for (const auto& [id, p] : g.Players) {
    if (!p->Matrix) continue;
    mino::MatrixLock l(*p->Matrix);
    See(id, *p->Matrix);
  }
}

std::vector<std::string> MatchTally::SummaryL(const Game& g, TimePoint now, std::string_view winner) {
  if (!Counting()) return {};
  std::vector<PlayerFigures> figures;
  for (const auto& [id, p] : g.Players) {
    if (!p->Matrix) continue;
    mino::Matrix& m = *p->Matrix;
    mino::MatrixLock l(m);
    See(id, m);
    if (!Seen(id)) continue;  // not in this match
    figures.push_back({p->Name, std::max<int64_t>(m.LinesCleared, 0), Pieces(id), m.GarbageSent, m.GarbageReceived});
  }
  const Duration length = now - began_;
  End();
  return SummaryLines(figures, length, winner);
}

std::vector<std::string> SummaryLines(const std::vector<PlayerFigures>& players, Duration length,
                                      std::string_view winner) {
  const int64_t seconds = std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(length).count(), 0);
  std::string heading = "* Summary of the " + std::string(winner.empty() ? "game" : "match") + " (" +
                        LengthText(seconds) + ")";
  if (winner == "Tie!") {
    heading += ", a tie";
  } else if (!winner.empty()) {
    heading += ", won by " + std::string(winner);
  }
  std::vector<std::string> lines{heading + ":"};
  std::size_t width = 0;
  for (const PlayerFigures& p : players) width = std::max(width, p.name.size());
  const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
  for (const PlayerFigures& p : players) {
    const int64_t rate = millis > 0 ? SatMul(p.pieces, int64_t{60'000}) / millis : 0;
    lines.push_back("*   " + Padded(p.name, width) + "  " + std::to_string(p.rows) + " rows, " +
                    std::to_string(p.pieces) + " pieces, " + std::to_string(rate) + " a minute, garbage sent " +
                    std::to_string(p.sent) + ", received " + std::to_string(p.received));
  }
  return lines;
}

}  // namespace brikal::game
