// Operator: the admin socket's commands carried out on a server (players, games, kick, ban,
// unban, bans, mute, unmute, say, drain, reload), with its bans and message of the day, the
// admission check at join, and the drain: the warned end of the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/metrics.h"
#include "base/mutex.h"
#include "server/bans.h"
#include "server/handler.h"
#include "server/server.h"

namespace brikal::server {

inline constexpr const char* kShuttingDown = "Server is shutting down";
// Lines of the message of the day shown at most.
inline constexpr std::size_t kMotdLines = 20;

class Operator final : public Server::Gate {
 public:
  struct Settings {
    std::string banFile;   // bans kept here when set: read at start and on reload, written on change
    std::string motdFile;  // the message of the day, when set
    // The server's own computer players in a game, who do not hold a drain up.
    std::function<int64_t(int64_t gameID)> botsIn;
  };
  // Reads the files of settings (a missing or unreadable one is reported in the log).
  Operator(Server& server, Settings settings);
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  // One command line: its answer, the last line "ok" or "error: <why>".
  std::string Run(const std::string& line);
  // At a connection: refused when its address is banned (logged once a minute an address).
  std::string RefuseConnection(const std::string& address) override BRIKAL_EXCLUDES(mu_);
  // At join: refused while draining or banned; else counted as served, with the MOTD.
  LobbyView::Admittance Admit(const std::string& address, const std::string& nickname) override BRIKAL_EXCLUDES(mu_);
  // "Server is shutting down" while draining.
  std::string ListingNotice() override BRIKAL_EXCLUDES(mu_);

  // The drain: stops admitting and tells every player how long is left (at the start and at
  // 10 and 3 seconds). Again while draining it changes nothing.
  void StartDrain(int64_t seconds, const std::string& text) BRIKAL_EXCLUDES(mu_);
  bool Draining() BRIKAL_EXCLUDES(mu_);
  // The live figures for /metrics: players in games by how they came, SSH sessions, bans in
  // force.
  std::vector<metrics::Family> Gauges();
  // Called often while draining: sends the notices that are due; true once the time is up or
  // nobody plays any more.
  bool DrainDone() BRIKAL_EXCLUDES(mu_);
  // Disconnects every player with "Server is shutting down" and waits (a short while) until
  // their connections are gone; then the end line goes to the log.
  void Finish();

 private:
  std::string players();
  std::string games();
  std::string kick(const std::string& who, const std::string& reason);
  std::string ban(const std::string& target, const std::string& duration, const std::string& reason);
  std::string mute(const std::string& who, const std::string& duration, bool on);
  std::string say(const std::string& text);
  std::string reload();
  void saveBans();
  // Every notice to every player of every game.
  void notifyAll(const std::string& text);

  Server& server_;
  const Settings settings_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Bans bans_;
  Mutex mu_;
  std::vector<std::string> motd_ BRIKAL_GUARDED_BY(mu_);
  bool draining_ BRIKAL_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point drainEnd_ BRIKAL_GUARDED_BY(mu_){};
  int64_t nextNotice_ BRIKAL_GUARDED_BY(mu_) = 0;  // seconds left at the next notice; 0: none
  int64_t served_ BRIKAL_GUARDED_BY(mu_) = 0;      // players admitted since the start
  std::map<std::string, std::chrono::steady_clock::time_point> refusalLogged_ BRIKAL_GUARDED_BY(mu_);
};

}  // namespace brikal::server
