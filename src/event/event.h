// Events posted on a game's event queue, the player actions and the redraw requests.
//
// An Event is one small record for every kind: Kind says which, Player and Message are
// always present, and the kind's own field (Nickname, Lines, Score) is set only for its kind.
// The queues carrying these records are plain Chan<Event> / Chan<DrawObject>.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/chan.h"
#include "base/mutex.h"

namespace brikal::event {

enum EventKind : int {
  BaseEvent = 0,     // a bare Event; nothing in the system posts it
  MessageEvent,      // chat text in Message
  NicknameEvent,     // new nickname in Nickname
  ScoreEvent,        // Score to add to Player's score
  SendGarbageEvent,  // Lines of garbage to send
  GameOverEvent,     // the playfield topped out
};

struct Event {
  EventKind Kind = BaseEvent;
  int64_t Player = 0;
  std::string Message;
  std::string Nickname;  // NicknameEvent
  int64_t Lines = 0;     // SendGarbageEvent
  int64_t Score = 0;     // ScoreEvent
};

inline Event NewMessageEvent(std::string message, int64_t player = 0) {
  Event e;
  e.Kind = MessageEvent;
  e.Player = player;
  e.Message = std::move(message);
  return e;
}
inline Event NewNicknameEvent(std::string nickname, int64_t player = 0) {
  Event e;
  e.Kind = NicknameEvent;
  e.Player = player;
  e.Nickname = std::move(nickname);
  return e;
}
inline Event NewScoreEvent(int64_t score, int64_t player = 0, std::string message = {}) {
  Event e;
  e.Kind = ScoreEvent;
  e.Player = player;
  e.Score = score;
  e.Message = std::move(message);
  return e;
}
inline Event NewSendGarbageEvent(int64_t lines) {
  Event e;
  e.Kind = SendGarbageEvent;
  e.Lines = lines;
  return e;
}
inline Event NewGameOverEvent() {
  Event e;
  e.Kind = GameOverEvent;
  return e;
}

// A player action handed to the game. Values outside 1..8 do nothing.
enum GameAction : int {
  ActionNone = 0,
  RotateCCW = 1,
  RotateCW = 2,
  MoveLeft = 3,
  MoveRight = 4,
  SoftDrop = 5,
  HardDrop = 6,
  Ping = 7,
  Stats = 8,
};

// What a redraw request asks for; requests are merged flags of the DrawSignal.
enum DrawObject : int {
  DrawAll = 0,
  DrawMessages = 1,
  DrawPlayerMatrix = 2,
  DrawMultiplayerMatrixes = 3,
};

// Any value outside the known ones counts as DrawAll.
inline DrawObject DrawObjectFrom(int64_t v) {
  return (v >= DrawAll && v <= DrawMultiplayerMatrixes) ? static_cast<DrawObject>(v) : DrawAll;
}

// The text name of a kind, for logs.
const char* KindName(EventKind k);

using EventQueue = Chan<Event>;

// Redraw requests: one flag per DrawObject, merged until the drawing side takes them, and
// one wake of that side per batch. Posting never waits, so it is safe from any task with
// any lock held (a playfield posts under its own lock).
class DrawSignal {
 public:
  using WakeFn = std::function<void()>;

  // The drawing side's wake; it must not wait (the client's: a redraw request to the UI
  // loop). Set before the first post, or null for none.
  void SetWake(WakeFn wake) {
    MutexLock l(mu_);
    wake_ = std::move(wake);
  }
  // Any task: marks d wanted; the first post after a Take wakes the drawing side.
  void Post(DrawObject d) {
    const uint32_t bit = Bit(DrawObjectFrom(d));
    if (pending_.fetch_or(bit) != 0) return;  // a wake is on its way
    MutexLock l(mu_);
    if (wake_) wake_();
  }
  // The drawing side: the wanted set, cleared.
  uint32_t Take() { return pending_.exchange(0); }
  static constexpr uint32_t Bit(DrawObject d) { return 1u << static_cast<int>(d); }

 private:
  std::atomic<uint32_t> pending_{0};
  Mutex mu_;  // taken before the wake's own locks
  WakeFn wake_ GUARDED_BY(mu_);
};

}  // namespace brikal::event
