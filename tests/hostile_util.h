// Helpers for the hostile-peer tests: bystanders whose games must go on unharmed, a scale
// factor for the sanitizer builds, and figures of a process (threads, resident memory).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server_harness.h"
#include "peer.h"

namespace brikal::test {

// Counts in the hostile tests are multiplied by this: 1 in a normal build, lower under the
// sanitizers (BRIKAL_HOSTILE_SCALE, a compile definition set by tests/hostile.cmake); the
// environment variable BRIKAL_HOSTILE_SCALE overrides it (a percentage, e.g. 25).
int64_t Scaled(int64_t count);

// Two bystanders playing a started custom game ("Arena", its ID in arena) and two more in
// the eternal game 1: what a hostile peer does must leave all four unharmed.
class Bystanders {
 public:
  explicit Bystanders(Harness& h);
  bool ok() const { return ok_; }
  int64_t arena = 0;
  std::vector<std::unique_ptr<Peer>> peers;  // 0, 1: the arena; 2, 3: game 1

  // Every bystander answers a barrier, then receives a fresh broadcast holding exactly the
  // two players of its game, none of them out; the server still answers a new connection's
  // listing. Lines each bystander read meanwhile are added to seen (when given).
  void ExpectHealthy(std::vector<std::string>* seen = nullptr);

 private:
  Harness& h_;
  bool ok_ = false;
};

// Whether s is valid UTF-8.
bool ValidUTF8(const std::string& s);

// Threads and resident memory (kB) of a process, from /proc; -1 when unknown.
struct ProcFigures {
  int64_t threads = -1;
  int64_t rssKB = -1;
  int64_t fds = -1;
};
ProcFigures FiguresOf(pid_t pid);

}  // namespace brikal::test
