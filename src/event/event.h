// Events posted on a game's event queue, the player actions and the redraw requests.
//
// An Event is one small record for every kind: Kind says which, Player and Message are
// always present, and the kind's own field (Nickname, Lines, Score) is set only for its kind.
// The queues carrying these records are plain Chan<Event> / Chan<DrawObject>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/chan.h"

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

// A redraw request on the client's draw queue.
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
using DrawQueue = Chan<DrawObject>;

}  // namespace brikal::event
