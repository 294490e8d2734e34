// BotKeeper: the server's computer players. It keeps up to a number of bots spread over the
// eternal games, each a client of the server like any other (a socket pair whose server end
// comes in through admission, as a host's players do), so the games treat them as people.
// A game gets bots while it has fewer than two people: as many as make two players, up to
// its share; as people come the bots leave one at a time, and a bot never takes a game's
// last free seat. Its checks run on a timer group; Shutdown (or destruction) takes every
// bot out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/timer.h"
#include "bot/bot_player.h"
#include "bot/level.h"
#include "server/accept.h"
#include "server/room.h"
#include "server/timing.h"

namespace brikal::server {

class BotKeeper final : public ServerInterface {
 public:
  // The room under an ID, or null (the server's RoomByID).
  using Rooms = std::function<RoomPtr(int64_t)>;

  BotKeeper(int count, bot::Level level, const TimerSource& timers, const Timing& timing);
  ~BotKeeper() override;

  // Where the games are; the checks start once both this and Host have been called.
  void Watch(Rooms rooms);
  void Host(IncomingQueue& queue, net::EventLoops& loops) override;
  void Shutdown(const std::string& reason) override;

  // The bots playing (or joining) in game id.
  int BotsIn(int64_t id) const;
  // How many of game id's players are bots that have joined it.
  int JoinedIn(int64_t id) const;

 private:
  void check();
  void arm();
  void tend(int64_t id, int share) BRIKAL_REQUIRES(mu_);
  bool add(int64_t id, const RoomPtr& room) BRIKAL_REQUIRES(mu_);
  int freeNumber() const BRIKAL_REQUIRES(mu_);

  const int count_;
  const bot::Level level_;
  const TimerSource& timers_;
  const Timing timing_;
  std::unique_ptr<TimerGroup> group_;
  mutable Mutex mu_;
  Rooms rooms_ BRIKAL_GUARDED_BY(mu_);
  IncomingQueue* queue_ BRIKAL_GUARDED_BY(mu_) = nullptr;
  net::EventLoops* loops_ BRIKAL_GUARDED_BY(mu_) = nullptr;
  struct Kept {
    bot::BotPlayerPtr bot;
    int number = 0;  // in its name; the lowest free one is taken
  };
  std::map<int64_t, std::vector<Kept>> bots_ BRIKAL_GUARDED_BY(mu_);  // by game ID
  bool stopped_ BRIKAL_GUARDED_BY(mu_) = false;
};

}  // namespace brikal::server
