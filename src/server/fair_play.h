// FairPlay: the garbage one seat's own playfield reports can back. The server receives each
// player's playfield several times a second; between two reports the rows the player can
// have cleared follow from the filled cells (a locked piece adds its cells, a cleared row
// takes a row's width away, a risen garbage row adds all but its hole) and from the pieces
// that can have been locked in that time. A claim of garbage is delivered once the reports
// back it, held a while for a report that does, and otherwise dropped. A report that no
// play can explain is refused. Both count as offences.
//
// Not locked: its owner (the seat, under the game's lock) serialises every call. All
// arithmetic saturates: the figures come from peers.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/metrics.h"

namespace brikal::server {

class FairPlay {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // The playfield's width and the cells of one piece.
  struct Shape {
    int64_t width = 10;
    int64_t pieceCells = 4;
  };
  // Pieces a human hand locks at most, per minute: the ceiling of a game without a limit.
  static constexpr int64_t kHumanPiecesPerMinute = 300;
  // A claim waits this long for a report that backs it. A report refused this soon after a
  // match began is not counted: it can be the last of the match before, still on its way.
  static constexpr Duration kHold = std::chrono::seconds(2);
  // The game's speed limit holds from this long after the start; before, a player may have
  // locked pieces faster than the limit, which the speed check then crashes.
  static constexpr Duration kLimitGrace = std::chrono::seconds(7);
  // How much later than the first landing of a combo a later one can reach the server than
  // their times in the player's game tell: the network's jitter.
  static constexpr Duration kJitter = std::chrono::seconds(3);
  // Claims waiting at once, at most; a further one is dropped at once.
  static constexpr std::size_t kMostHeld = 16;

  // For a game whose speed limit is speedLimit pieces a minute (0: none), at the start of a
  // match.
  FairPlay(Shape shape, int64_t speedLimit, TimePoint now);

  // Offences in one match beyond which a player is removed. A client that plays by the rules
  // offends only when its reports are held up for seconds at a time.
  static constexpr int64_t kMostOffences = 8;

  // A new match: an empty playfield, no claims, no offences; the hand's allowance holds its
  // burst, the speed limit's what the limit allows by the end of its grace.
  void Reset(TimePoint now);

  // A report of the playfield: its filled cells and whether it is finished. False when no
  // play explains it (counted as refused); the report is then to be ignored.
  bool Report(int64_t cells, bool gameOver, TimePoint now);
  // Lines delivered to this seat, which may rise into its playfield.
  void Received(int64_t lines, TimePoint now);
  // A claim of lines from one landing (already clamped to what one landing can send).
  void Claim(int64_t lines, TimePoint now);
  // The lines of the waiting claims that the reports now back, in the order they came;
  // claims that waited too long are dropped (counted).
  int64_t Settle(TimePoint now);
  // Drops (and counts) the claims that waited too long.
  void Expire(TimePoint now);

  int64_t Dropped() const { return dropped_; }
  int64_t Refused() const { return refused_; }
  int64_t Offences() const { return dropped_ + refused_; }

  // A player removed for its offences, for the counters.
  static void CountRemoval();

 private:
  struct Held {
    int64_t lines;
    TimePoint at;
  };
  struct Bucket {
    int64_t rate = 0;  // pieces a minute; 0: unlimited
    int64_t cap = 0;   // micro-pieces
    int64_t start = 0;  // micro-pieces at the start of a match
    int64_t tokens = 0;
  };

  // A combo the player may be in: its landings so far and the latest time it can run out.
  struct Chain {
    int64_t landings = 0;
    TimePoint end{};
  };
  // One way a claim's landing can have happened in a chain: the rows it needs, the landings
  // before it that sent nothing because their lines cancelled garbage waiting for the player,
  // and the chain after it.
  struct Way {
    int64_t rows = 0;
    int64_t cancelled = 0;
    Chain chain;
  };

  void refill(TimePoint now);
  int64_t tokens() const;  // whole pieces both allowances hold
  void spend(int64_t pieces);
  // Pieces and garbage that explain the cells growing by more than the baseline; false
  // when there are not enough.
  bool absorb(int64_t need);
  // Lines received lately that may still wait at the player, each of which a landing can
  // have cancelled.
  int64_t waiting(TimePoint at);
  // The cheapest way a claim of lines made at `at` fits chain c (fresh: a combo that begins
  // with it), with at most `cancels` landings before it that cancelled lines, if any.
  std::optional<Way> fit(const Chain& c, bool fresh, int64_t lines, int64_t cancels, int64_t waiting,
                         TimePoint at) const;
  // The chains past a backed claim: the one chosen, and every other that can hold it.
  void advance(const Chain& chosen, int64_t lines, int64_t waiting, TimePoint at);
  // Backs the first waiting claim; false when the reports do not (yet).
  bool backFirst();
  // A claim dropped: counted unless the match is within the speed limit's grace.
  void drop(TimePoint now);

  const Shape shape_;
  const Duration grace_;  // in a game with a speed limit: offences this soon after the start are not counted
  Bucket hand_, limit_;
  TimePoint refilled_, began_;
  int64_t baseline_ = 0;  // cells accounted for; never below the last report's
  int64_t cells_ = 0;     // the last accepted report's
  int64_t garbage_ = 0;   // lines delivered that may still rise
  bool over_ = false;
  bool shown_ = false;  // a report was accepted this match
  std::deque<Held> held_;
  std::vector<Chain> chains_;  // the combos the backed claims so far may be in
  std::deque<std::pair<TimePoint, int64_t>> received_;
  int64_t dropped_ = 0;
  int64_t refused_ = 0;
};

// The counters of every seat's claims dropped, reports refused and players removed.
std::vector<metrics::Family> FairPlayFamilies();

}  // namespace brikal::server
