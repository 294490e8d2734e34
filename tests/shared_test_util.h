// Helpers every test shares: a temporary directory and the short durations.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "client/timing.h"

namespace brikal::test {

// A fresh directory under the system's temporary one, removed with all it holds at the end.
// One that cannot be made fails the test, and then nothing is removed.
struct TempDir {
  explicit TempDir(const std::string& prefix = "brikal-test") {
    std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(t.data()) != nullptr) {
      path = t;
    } else {
      ADD_FAILURE() << "no temporary directory: " << std::strerror(errno);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path;  // empty when the directory could not be made
};

// Every layer's durations, short enough that the same code runs quickly in a test: a match's
// timers and the lobby's, dialling, and the client's title and listing. Keep-alives are off
// (an hour) unless a test asks for them. Each test changes the fields it is about.
inline client::Timing FastTiming() {
  using namespace std::chrono_literals;
  client::Timing t;
  server::Timing& s = t.server;
  s.conn.keepAlive = 1h;
  s.conn.dialTimeout = 2s;
  s.conn.dialRetry = 10ms;
  s.game.fallTime = 100ms;
  s.game.playfield.lockDelay = 200ms;
  s.game.playfield.lockCheck = 10ms;
  s.game.playfield.garbageDelay = 30ms;
  s.game.playfield.garbageRise = 10ms;
  s.garbageDelivery = 50ms;
  s.startCountdown = 200ms;
  s.restartPoll = 300ms;
  s.practiceRestart = 200ms;
  s.dropClosed = 200ms;
  s.kickClose = 100ms;
  s.speedLimitGrace = 0ms;
  s.joinWatchdog = 20s;
  s.reaper = 1h;
  s.listingAge = 0ms;      // a listing shows what was just done
  s.rosterInterval = 0ms;  // every join and leave told at once
  s.joinRefill = 0ms;      // joins unlimited
  t.titleStep = 20ms;
  t.listingWait = 5s;
  return t;
}

}  // namespace brikal::test
