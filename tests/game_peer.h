// Test helpers for games: a scripted peer on one end of a real local socket pair, the other
// end being the Conn a game writes to, and polling with a generous deadline.
#pragma once

#include <dirent.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/eventually.h"
#include "wire/command.h"
#include "net/conn.h"
#include "game/game.h"

namespace brikal::game::testing {

using brikal::Eventually;

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;

inline int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// A peer: `game` is the connection to hand to a Player, `peer` the scripted side.
struct Peer {
  net::ConnPtr game, peer;
  std::vector<wire::CommandPtr> seen;  // everything the peer has taken so far

  static Peer Make(const Timing& t) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Peer p;
    p.game = net::Conn::NewServerConn(sv[0], t).value();
    p.peer = net::Conn::NewServerConn(sv[1], t).value();
    return p;
  }

  // The next command, or null at the deadline or once the connection ended.
  wire::CommandPtr Next(Duration limit = kPatience) {
    auto c = peer->In().RecvUntil(std::chrono::steady_clock::now() + limit);
    if (!c) return nullptr;
    seen.push_back(*c);
    return *c;
  }

  // Skips commands until one of kind T satisfies pred; null when none comes.
  template <typename T, typename Pred, typename = std::enable_if_t<!std::is_convertible_v<Pred, Duration>>>
  std::shared_ptr<const T> Await(Pred pred, Duration limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto c = Next(deadline - std::chrono::steady_clock::now());
      if (!c) return nullptr;
      if (auto* t = wire::As<T>(*c); t && pred(*t)) return std::static_pointer_cast<const T>(c);
    }
    return nullptr;
  }
  template <typename T>
  std::shared_ptr<const T> Await(Duration limit = std::chrono::duration_cast<Duration>(kPatience)) {
    return Await<T>([](const T&) { return true; }, limit);
  }
  // Waits for the notice text (a Message from the game, player -1).
  bool AwaitNotice(const std::string& text, Duration limit = kPatience) {
    return Await<wire::GameCommandMessage>([&](const wire::GameCommandMessage& m) { return m.Player == -1 && m.Message == text; },
                                     limit) != nullptr;
  }
  // Skips everything but the kinds that matter to a test (the 850 ms broadcasts and the
  // garbage deliveries arrive at any time).
  wire::CommandPtr NextNotBroadcast(Duration limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto c = Next(deadline - std::chrono::steady_clock::now())) {
      if (c->Command() != wire::CommandUpdateMatrix) return c;
    }
    return nullptr;
  }
  // Whether the peer's connection has ended (its incoming queue closed).
  bool Ended(Duration limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto c = peer->In().RecvUntil(deadline);
      if (!c) return peer->In().Closed();
    }
    return false;
  }
  void CloseBoth() {
    if (game) game->Close();
    if (peer) peer->Close();
  }
};

}  // namespace brikal::game::testing
