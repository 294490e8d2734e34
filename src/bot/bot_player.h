// BotPlayer: a computer player in a game, as a client. It joins through the wire protocol
// (game::Joining) and plays its own playfield in a game::ClientGame, which simulates, sends
// the playfield, the garbage and the game over as for a person; the bot only presses the
// ClientGame's actions, the ones a person's keys press. For each new piece it waits its
// level's thinking time, plans with its Bot, and presses one action per pace; a press that
// did not take (gravity or the stack in the way) makes it plan again from where the piece
// stands. No thread of its own: one entry at a time on a group of the timer source it is
// given, which must outlive it. Stop (or destruction) ends its timer entries and leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "base/timer.h"
#include "bot/bot.h"
#include "bot/level.h"
#include "game/client_game.h"
#include "game/join.h"
#include "game/timing.h"
#include "net/conn.h"

namespace brikal::bot {

class BotPlayer {
  struct Private {};

 public:
  struct Options {
    std::string name;
    int64_t gameID = 1;
    LevelSettings level = Settings(Level::Normal);
    uint64_t seed = 1;
    game::LogQueuePtr log;  // the game's lines as a client logs them (none when null)
    // The game's speed limit (pieces a minute, 0 none): it keeps well under it by holding
    // a hard drop until enough time has passed since the last.
    int64_t speedLimit = 0;
  };
  // What it has done so far.
  struct Counts {
    int64_t pieces = 0;    // pieces it planned and dropped
    int64_t replans = 0;   // plans made again after a press that did not take
  };

  // Sends the join on conn and starts looking for the answer on timers.
  static std::shared_ptr<BotPlayer> Start(const net::ConnPtr& conn, const Options& options, const TimerSource& timers,
                                          const game::Timing& timing = game::DefaultTiming());
  BotPlayer(Private, const net::ConnPtr& conn, const Options& options, const TimerSource& timers,
            const game::Timing& timing);
  ~BotPlayer();
  BotPlayer(const BotPlayer&) = delete;
  BotPlayer& operator=(const BotPlayer&) = delete;

  // No timer entry runs after it returns; the game is shut down (the bot leaves). Idempotent.
  // Never from a callback of the timer source's own groups that this bot waits on.
  void Stop();
  // The game once the server started it (null before).
  game::ClientGamePtr Game() const;
  // A player of its game: the server acknowledged the join (the start may not have come).
  bool Joined() const;
  // Over for good: the join failed, the server removed it or the connection was lost.
  bool Ended() const { return ended_.load(); }
  Counts counts() const;
  const Options& options() const { return options_; }

 private:
  struct Piece;  // the piece it is moving and where it means to put it
  struct View;   // what it sees of its playfield

  void arm(TimerSource::Duration after);
  void tick();
  // One step of play: the time until the next.
  TimerSource::Duration play(const game::ClientGamePtr& g);
  static std::optional<View> look(const game::ClientGame& g);
  void plan(Piece& piece, const View& v) BRIKAL_REQUIRES(mu_);
  // The next press toward the piece's target from where it stands.
  event::GameAction next(Piece& piece, const View& v) BRIKAL_REQUIRES(mu_);

  const Options options_;
  Bot bot_;
  std::unique_ptr<TimerGroup> group_;
  mutable Mutex mu_;
  std::unique_ptr<game::Joining> joining_ BRIKAL_GUARDED_BY(mu_);
  const net::ConnPtr conn_;
  game::ClientGamePtr game_ BRIKAL_GUARDED_BY(mu_);
  std::unique_ptr<Piece> piece_ BRIKAL_GUARDED_BY(mu_);
  Counts counts_ BRIKAL_GUARDED_BY(mu_);
  TimerSource::TimePoint lastDrop_ BRIKAL_GUARDED_BY(mu_){};
  std::atomic<bool> ended_{false};
  std::atomic<bool> stopped_{false};
};

using BotPlayerPtr = std::shared_ptr<BotPlayer>;

}  // namespace brikal::bot
