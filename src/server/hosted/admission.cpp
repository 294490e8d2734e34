// The hosted services' admission: startups with their own budget, sessions in all and per
// address, and refusals logged once per address a minute.
#include "server/hosted/admission.h"

#include <algorithm>

namespace brikal::server::hosted {

namespace {

// Counts a connection first as a startup, from Arrive, and then as a session, once its ticket is
// promoted. Promotion checks the session limits again, since other tickets may have taken the last
// places since arrival. Destroying a ticket gives back whichever count it still holds, so a ticket
// must not outlive the Admission it refers to. The counts and the refusal log share mu_, while
// eviction callbacks and log lines are kept in locals and run after it is released.
constexpr auto kLogEvery = std::chrono::minutes(1);
// Addresses remembered for the refusal log; refusals past it are summed once a minute.
constexpr std::size_t kMaxLogged = 4096;

}  // namespace

Admission::Admission(std::string service, Limits limits, Log log)
    : service_(std::move(service)), limits_(limits), log_(std::move(log)) {}

Admission::Ticket::~Ticket() { a_.release(*this); }

bool Admission::Ticket::Promote() { return a_.promote(*this); }

std::unique_ptr<Admission::Ticket> Admission::Arrive(const std::string& host, const std::string& peer,
                                                     std::function<void()> evict) {
  std::unique_ptr<Ticket> t(new Ticket(*this, host, peer));
  t->evict_ = std::move(evict);
  std::function<void()> victimEvict;
  std::string why;
  {
    MutexLock lock(mu_);
    const int mine = startupsPer_.count(host) != 0 ? startupsPer_[host] : 0;
    const auto total = static_cast<int64_t>(startups_.size());
    const auto running = perAddress_.find(host);
    // Arrival reserves no session; this check only turns away early a connection that could not be
    // promoted now.
    if (sessions_ >= limits_.sessions) {
      why = std::to_string(limits_.sessions) + " sessions already";
    } else if (running != perAddress_.end() && running->second >= limits_.perAddress) {
      why = std::to_string(limits_.perAddress) + " sessions from " + host + " already";
    } else if (mine >= limits_.startupsPerAddress) {
      why = std::to_string(mine) + " handshakes from " + host + " already";
    } else if (total >= limits_.startups) {
      // Make room: the oldest handshake of the address holding the most, if it holds more.
      Ticket* victim = nullptr;
      // Starting from the newcomer's own count means only an address holding strictly more can
      // lose a handshake. With four places held 2, 1 and 1, a newcomer holding none takes the
      // oldest of the pair; when four addresses hold one each, a second handshake from one of them
      // finds no victim. The list runs oldest first and the comparison is strict, so the first
      // match of an address stands.
      int most = mine;
      for (Ticket* s : startups_) {
        const int n = startupsPer_[s->host_];
        if (n > most) {
          most = n;
          victim = s;
        }
      }
      if (victim == nullptr) {
        why = std::to_string(total) + " handshakes already";
      } else {
        // Leaving the list here is what makes a later Promote of the victim fail and its release a
        // no-op, so its place is given back once.
        startups_.remove(victim);
        if (--startupsPer_[victim->host_] <= 0) startupsPer_.erase(victim->host_);
        victimEvict = std::move(victim->evict_);
        victim->evict_ = nullptr;
      }
    }
    if (why.empty()) {
      startups_.push_back(t.get());
      ++startupsPer_[host];
    }
  }
  // Run without mu_, because a callback that destroys its ticket comes back through release, which
  // takes the lock. It was moved out of the ticket, so it can run once at most.
  if (victimEvict) victimEvict();
  if (!why.empty()) {
    t.reset();  // counted nowhere: its release finds nothing to give back
    Refused(host, peer, why);
    return nullptr;
  }
  return t;
}

bool Admission::promote(Ticket& t) {
  std::string why;
  {
    MutexLock lock(mu_);
    // The startup leaves the list whether or not promotion succeeds, so a second call on the same
    // ticket returns false.
    const auto it = std::find(startups_.begin(), startups_.end(), &t);
    if (it == startups_.end()) return false;  // evicted: it is closing
    startups_.erase(it);
    if (--startupsPer_[t.host_] <= 0) startupsPer_.erase(t.host_);
    int& mine = perAddress_[t.host_];
    if (sessions_ >= limits_.sessions) {
      why = std::to_string(limits_.sessions) + " sessions already";
    } else if (mine >= limits_.perAddress) {
      why = std::to_string(limits_.perAddress) + " sessions from " + t.host_ + " already";
    } else {
      ++mine;
      ++sessions_;
      t.session_ = true;
    }
    // The lookup above inserts a zero for a new address; a refusal must not leave it in the map.
    if (mine == 0) perAddress_.erase(t.host_);
  }
  if (!why.empty()) Refused(t.host_, t.peer_, why);
  return why.empty();
}

void Admission::release(Ticket& t) {
  MutexLock lock(mu_);
  if (t.session_) {
    --sessions_;
    auto it = perAddress_.find(t.host_);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    return;
  }
  const auto it = std::find(startups_.begin(), startups_.end(), &t);
  if (it == startups_.end()) return;
  startups_.erase(it);
  if (--startupsPer_[t.host_] <= 0) startupsPer_.erase(t.host_);
}

void Admission::Refused(const std::string& host, const std::string& peer, const std::string& why) {
  std::string line;
  {
    MutexLock lock(mu_);
    const Clock::time_point now = Clock::now();
    if (logged_.size() >= kMaxLogged) {
      // Old entries are swept only when the map is full, which bounds it at kMaxLogged addresses.
      for (auto it = logged_.begin(); it != logged_.end();) it = now - it->second >= kLogEvery ? logged_.erase(it) : ++it;
    }
    auto it = logged_.find(host);
    if (it != logged_.end() && now - it->second < kLogEvery) return;
    if (it == logged_.end() && logged_.size() >= kMaxLogged) {
      ++unlogged_;
      if (now - summary_ < kLogEvery) return;
      line = service_ + " refused " + std::to_string(unlogged_) + " connections from other addresses in the last minute";
      unlogged_ = 0;
      summary_ = now;
    } else {
      logged_[host] = now;
      line = service_ + " refused " + peer + ": " + why + " (further refusals of " + host + " unlogged for a minute)";
    }
  }
  if (log_) log_(line);
}

int64_t Admission::Sessions() const {
  MutexLock lock(mu_);
  return sessions_;
}

int64_t Admission::Startups() const {
  MutexLock lock(mu_);
  return static_cast<int64_t>(startups_.size());
}

}  // namespace brikal::server::hosted
