// BotPlay: the playfield of one brikal-load player in bot mode (--bots). Instead of the
// synthetic stack it plays a real field with the computer player's planner: each piece of a
// seeded bag is placed where the bot's search puts it, at the level's pace (its think time
// and a pace per press), rows clear, combos send garbage by the game's rules, announced
// garbage rises after 1.5 s a line per 500 ms (cancelled first by lines sent), and the match
// is over for it when a piece finds no room or rising garbage overflows. The load tool's own
// worker owns it; no lock, no thread, no ClientGame: hundreds share a worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bot/board.h"
#include "bot/bot.h"
#include "bot/combo.h"
#include "bot/level.h"
#include "mino/bag.h"

namespace brikal::load {

class BotPlay {
 public:
  BotPlay(bot::Level level, uint64_t seed);

  // A match starts at nowNs (any steady clock, nanoseconds): an empty field, a new bag.
  void Start(int64_t nowNs);
  // Lines the server announced for this player.
  void Receive(int64_t lines, int64_t nowNs);
  // The server knocked this player out (its game over, or the speed check).
  void KnockedOut(int64_t nowNs) { end(nowNs, false); }

  // What a call to Advance did.
  struct Step {
    bool landed = false;  // a piece was placed (the field changed)
    int64_t send = 0;     // lines its clear sends, after cancelling pending garbage
    bool toppedOut = false;  // the field is finished now: tell the server
  };
  // Plays what is due by nowNs: garbage that rises, then the next piece once its time came.
  Step Advance(int64_t nowNs);
  bool Over() const { return over_; }

  // The UpdateMatrix line of the field and the piece about to fall, named name.
  void AppendMatrixLine(std::string& out, std::string_view name) const;

  // Totals over the run.
  struct Counts {
    int64_t pieces = 0, rows = 0, sent = 0, toppedOut = 0;
    int64_t piecesToppedOut = 0;  // pieces of the matches that ended in a top-out
    int64_t playNs = 0;           // time in matches
  };
  // The totals as of nowNs (a match under way counts its time so far).
  Counts Totals(int64_t nowNs) const;
  // The planner's time for each piece, nanoseconds.
  const std::vector<int32_t>& SearchNs() const { return searchNs_; }

 private:
  bool rise();  // one garbage line; false when it overflows
  void end(int64_t nowNs, bool toppedOut);

  bot::Bot bot_;
  bot::Board board_;
  bot::Combo combo_;
  std::shared_ptr<mino::Bag> bag_;
  std::mt19937_64 rng_;
  mino::Mino current_, next_;
  int64_t due_ = 0;           // when the current piece lands
  int64_t pending_ = 0;       // garbage lines announced and not yet risen
  int64_t riseAt_ = 0;        // when the next one rises
  bool over_ = true;          // no match yet
  int64_t startedAt_ = 0;
  int64_t matchPieces_ = 0;
  Counts counts_;
  std::vector<int32_t> searchNs_;
};

}  // namespace brikal::load
