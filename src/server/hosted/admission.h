// Admission: who may hold a hosted session, SSH and the web alike. A connection is first a
// startup (accepted, its handshake not done), with a small budget of its own per address and in
// all, so idle sockets cannot keep real players out; it becomes a session when its client is
// about to start, counted in all and per address. Refusals are logged once per address a
// minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "base/mutex.h"

namespace brikal::server::hosted {

struct Limits {
  int64_t sessions = 64;        // running clients in all
  int perAddress = 4;           // running clients from one address
  int startupsPerAddress = 4;   // handshakes from one address (a school behind one NAT)
  // Handshakes in all. When they are full, the oldest handshake of the address holding the
  // most is closed to make room for a newcomer from an address holding fewer, so idle sockets
  // from a few addresses cannot keep anyone else out, and a crowd arriving at once (a class
  // starting together) is not refused at random.
  int startups = 64;
};

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  using Log = std::function<void(const std::string&)>;

  // service names the service in the log ("SSH", "web").
  Admission(std::string service, Limits limits, Log log);

  // One connection's place; released when destroyed. Thread-safe.
  class Ticket {
   public:
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // Turns the startup into a session; false (logged) when the sessions are full.
    bool Promote();
    const std::string& Host() const { return host_; }

   private:
    friend class Admission;
    Ticket(Admission& a, std::string host, std::string peer) : a_(a), host_(std::move(host)), peer_(std::move(peer)) {}
    Admission& a_;
    const std::string host_, peer_;
    bool session_ = false;  // guarded by a_.mu_
    std::function<void()> evict_;
    Clock::time_point arrived_ = Clock::now();
  };

  // A new connection from host (peer is "host:port" for the log). Null when refused (logged).
  // evict is called (once, from any thread, never under a lock of ours) should the startup be
  // closed to make room; it must end the connection soon.
  std::unique_ptr<Ticket> Arrive(const std::string& host, const std::string& peer, std::function<void()> evict);

  // Logs a refusal of peer, at most once per address a minute.
  void Refused(const std::string& host, const std::string& peer, const std::string& why);

  int64_t Sessions() const;
  int64_t Startups() const;

 private:
  friend class Ticket;
  void release(Ticket& t);
  bool promote(Ticket& t);

  const std::string service_;
  const Limits limits_;
  const Log log_;
  mutable Mutex mu_;
  int64_t sessions_ BRIKAL_GUARDED_BY(mu_) = 0;
  std::map<std::string, int> perAddress_ BRIKAL_GUARDED_BY(mu_);
  std::list<Ticket*> startups_ BRIKAL_GUARDED_BY(mu_);  // oldest first
  std::map<std::string, int> startupsPer_ BRIKAL_GUARDED_BY(mu_);
  std::map<std::string, Clock::time_point> logged_ BRIKAL_GUARDED_BY(mu_);
  int64_t unlogged_ BRIKAL_GUARDED_BY(mu_) = 0;  // refusals not logged since the last summary
  Clock::time_point summary_ BRIKAL_GUARDED_BY(mu_){};
};

}  // namespace brikal::server::hosted
