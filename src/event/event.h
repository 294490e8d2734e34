// Events posted on a game's event queue, and the player actions handed to the game.
//
// An Event is one of its kinds, each a small record with only the fields it uses. The queue
// carrying them is a plain Chan<Event>.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "base/chan.h"

namespace brikal::event {

// A bare event: nothing in the system posts one; its Message goes to the game's log.
struct BaseEvent {
  std::string Message;
};
// Chat text from Player.
struct MessageEvent {
  std::string Message;
  int64_t Player = 0;
};
// Player's new nickname.
struct NicknameEvent {
  std::string Nickname;
  int64_t Player = 0;
};
// Score to add to Player's score; a Message, when set, goes to the game's log.
struct ScoreEvent {
  int64_t Score = 0;
  int64_t Player = 0;
  std::string Message;
};
// Lines of garbage to send.
struct SendGarbageEvent {
  int64_t Lines = 0;
};
// The playfield topped out.
struct GameOverEvent {};

using Event = std::variant<BaseEvent, MessageEvent, NicknameEvent, ScoreEvent, SendGarbageEvent, GameOverEvent>;

inline Event NewMessageEvent(std::string message, int64_t player = 0) {
  return MessageEvent{std::move(message), player};
}
inline Event NewNicknameEvent(std::string nickname, int64_t player = 0) {
  return NicknameEvent{std::move(nickname), player};
}
inline Event NewScoreEvent(int64_t score, int64_t player = 0, std::string message = {}) {
  return ScoreEvent{score, player, std::move(message)};
}
inline Event NewSendGarbageEvent(int64_t lines) { return SendGarbageEvent{lines}; }
inline Event NewGameOverEvent() { return GameOverEvent{}; }

// Lambdas gathered into one visitor, for std::visit over an Event: a kind without its own
// lambda does not compile, so a new kind is handled everywhere or nowhere.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// The text name of an event's kind, for logs.
const char* KindName(const Event& e);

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

using EventQueue = Chan<Event>;

}  // namespace brikal::event
