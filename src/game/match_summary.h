// The summary a client logs when a match ends (and when a practice game tops out): for each
// player the rows cleared, the pieces placed and their rate, the garbage sent and received,
// and who won. Rows and garbage travel with every playfield; pieces do not, so a MatchTally
// counts them from the playfields the client sees, placing each piece seen in the one
// sequence every player of a match is dealt (at the place of its shape nearest to what the
// cells say was placed since the last look): the pieces placed between two looks count too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/timing.h"
#include "game/game.h"
#include "mino/bag.h"
#include "mino/block.h"
#include "mino/matrix.h"

namespace brikal::game {

using TimePoint = std::chrono::steady_clock::time_point;

class MatchTally {
 public:
  // A new match dealt from seed: nobody counted yet, its time counted from now.
  void Begin(int64_t seed, const std::vector<mino::Mino>& minos, TimePoint now);
  // Forgets the match (until the next Begin nothing is counted).
  void End();
  bool Counting() const { return bag_ != nullptr; }
  TimePoint Began() const { return began_; }

  // Player id's playfield as it stands (caller holds its lock): its piece, when it is not the
  // one seen last, moves the player's count to that piece's place in the sequence.
  void See(int64_t id, const mino::Matrix& m) BRIKAL_REQUIRES(m.Capability());
  // Whether id has been seen in this match, and how many pieces it has placed.
  bool Seen(int64_t id) const { return seen_.count(id) > 0; }
  int64_t Pieces(int64_t id) const;
  // Every playfield of g as it stands (caller holds g's lock).
  void SeeAllL(const Game& g) BRIKAL_REQUIRES(g.Capability());
  // The summary's lines (SummaryLines) of the players seen in the match, every playfield
  // looked at once more, the match won by winner (none: a practice game); the tally ends.
  // Nothing once it has ended.
  std::vector<std::string> SummaryL(const Game& g, TimePoint now, std::string_view winner)
      BRIKAL_REQUIRES(g.Capability());

 private:
  struct Look {
    int64_t index = -1;  // the place in the sequence of the piece seen last
    mino::Block solid = mino::BlockNone;
    bool placed = false;  // that piece is part of the settled cells (the player topped out)
    int64_t cells = 0, rows = 0;  // the settled cells and the rows cleared at that look
  };
  mino::Block dealt(std::size_t i);

  std::shared_ptr<mino::Bag> bag_;
  std::vector<mino::Block> order_;  // the solid block of every piece dealt so far
  std::map<int64_t, Look> seen_;
  TimePoint began_{};
};

// One player's figures over a match.
struct PlayerFigures {
  std::string name;
  int64_t rows = 0, pieces = 0, sent = 0, received = 0;
};

// The summary's lines: a heading with the match's length and, for a match (a winner given),
// who won ("Tie!" for nobody), then one line a player.
std::vector<std::string> SummaryLines(const std::vector<PlayerFigures>& players, Duration length,
                                      std::string_view winner);

}  // namespace brikal::game
