// The server's computer players: joining and leaving the eternal games as people come.
#include "server/bots.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace brikal::server {

namespace {

// How often the games' people are counted.
constexpr std::chrono::milliseconds kCheck{500};
// The eternal games' IDs.
constexpr int64_t kEternal[] = {1, 2, 3};

}  // namespace

// A negative count becomes 0, which keeps every share in check() at 0 or more. The timer group
// exists from here on, but nothing is scheduled on it until arm().
BotKeeper::BotKeeper(int count, bot::Level level, const TimerSource& timers, const Timing& timing)
    : count_(std::max(count, 0)), level_(level), timers_(timers), timing_(timing),
      group_(timers.NewGroup(Duration::zero())) {}

BotKeeper::~BotKeeper() { Shutdown("stopping"); }

void BotKeeper::Watch(Rooms rooms) {
  {
    MutexLock l(mu_);
    rooms_ = std::move(rooms);
    // Watch and Host may come in either order: the one that finds the other's value set starts the
    // checks. Each is to be called once, as a further call would arm a second chain of checks.
    if (!queue_) return;
  }
  arm();
}

void BotKeeper::Host(IncomingQueue& queue, net::EventLoops& loops) {
  {
    MutexLock l(mu_);
    queue_ = &queue;
    loops_ = &loops;
    if (!rooms_) return;
  }
  arm();
}

void BotKeeper::Shutdown(const std::string&) {
  std::map<int64_t, std::vector<Kept>> gone;
  {
    MutexLock l(mu_);
    // Set under the lock, so a check that gets the lock later returns before it can add a bot to
    // the emptied map.
    stopped_ = true;
    gone.swap(bots_);
    for (const auto& [id, bots] : gone) {
      if (RoomPtr room = rooms_ ? rooms_(id) : nullptr) room->Bots = 0;
    }
  }
  group_->Close();
  // The bots were swapped out of bots_, so they are stopped without holding mu_.
  for (auto& [id, bots] : gone) {
    for (auto& k : bots) k.bot->Stop();
  }
}

int BotKeeper::BotsIn(int64_t id) const {
  MutexLock l(mu_);
  auto it = bots_.find(id);
  return it == bots_.end() ? 0 : static_cast<int>(it->second.size());
}

int BotKeeper::JoinedIn(int64_t id) const {
  MutexLock l(mu_);
  auto it = bots_.find(id);
  if (it == bots_.end()) return 0;
  return static_cast<int>(std::count_if(it->second.begin(), it->second.end(),
                                       [](const Kept& k) { return k.bot->Joined() && !k.bot->Ended(); }));
}

void BotKeeper::arm() {
  // Each check schedules the next after it has finished, so the checks of one chain never overlap.
  group_->At(group_->Now() + kCheck, [this] {
    check();
    arm();
  });
}

void BotKeeper::check() {
  MutexLock l(mu_);
  if (stopped_ || count_ == 0) return;
  const int games = static_cast<int>(std::size(kEternal));
  // The first count_ % games games get one bot more: a count of 5 over 3 games gives shares of 2,
  // 2 and 1.
  for (int i = 0; i < games; ++i) tend(kEternal[i], count_ / games + (i < count_ % games ? 1 : 0));
}

// One game: ended bots out, then one bot in or out toward the number it should have.
void BotKeeper::tend(int64_t id, int share) {
  auto& bots = bots_[id];
  std::erase_if(bots, [](const Kept& k) {
    if (!k.bot->Ended()) return false;
    k.bot->Stop();
    return true;
  });
  const RoomPtr room = rooms_ ? rooms_(id) : nullptr;
  if (!room) return;
  const int64_t players = room->game->PlayerCount();
  const auto joined = std::count_if(bots.begin(), bots.end(), [](const Kept& k) { return k.bot->Joined(); });
  if (joined < static_cast<int64_t>(bots.size())) return;  // a join under way: the count would be off
  room->Bots = joined;
  // The players were counted before the bots, so a bot that joined in between can make joined the
  // larger; people then stays at 0.
  const int64_t people = std::max<int64_t>(players - joined, 0);
  // With a share of 2, no people want 2 bots, one person wants 1, two or more want none. In a room
  // of 2 seats the next step lowers the first case to 1.
  int64_t want = std::clamp<int64_t>(2 - people, 0, share);
  // Every seat but the last may hold a bot.
  if (room->MaxPlayers > 0) want = std::min<int64_t>(want, std::max<int64_t>(room->MaxPlayers - 1 - people, 0));
  const auto have = static_cast<int64_t>(bots.size());
  if (have > want) {
    bots.back().bot->Stop();  // the newest leaves first
    bots.pop_back();
  } else if (have < want) {
    add(id, room);
  }
}

bool BotKeeper::add(int64_t id, const RoomPtr& room) {
  if (!queue_ || !loops_) return false;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  auto theirs = net::Conn::NewServerConn(fds[0], *loops_, timing_.conn);
  auto ours = net::Conn::NewServerConn(fds[1], *loops_, timing_.conn);
  if (!theirs.ok() || !ours.ok()) return false;  // each closed its socket
  const int number = freeNumber();
  const std::string name = bot::BotName(number, level_);
  // On failure both ends are still closed here and bots_ is unchanged, so a later check can try
  // again.
  if (!queue_->TrySend(IncomingPlayer{name, theirs.value(), {}, nullptr, false, std::nullopt})) {
    theirs.value()->Close();
    ours.value()->Close();
    return false;
  }
  bot::BotPlayer::Options o;
  o.name = name;
  o.gameID = id;
  o.level = bot::Settings(level_);
  o.seed = static_cast<uint64_t>(number);
  o.speedLimit = room->SpeedLimit;
  bots_[id].push_back({bot::BotPlayer::Start(ours.value(), o, timers_, timing_.game), number});
  return true;
}

// Looks through the bots of every game, so no two kept bots share a number: with 1, 2 and 4 taken
// it returns 3.
int BotKeeper::freeNumber() const {
  for (int n = 1;; ++n) {
    bool used = false;
    for (const auto& [id, bots] : bots_) {
      used = used || std::any_of(bots.begin(), bots.end(), [n](const Kept& k) { return k.number == n; });
    }
    if (!used) return n;
  }
}

}  // namespace brikal::server
