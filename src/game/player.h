// Player: one participant of a game, as either end keeps it: name, connection, the playfield
// and preview matrixes, and the server's bookkeeping of idleness and garbage.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/timing.h"
#include "wire/command.h"
#include "net/conn.h"
#include "mino/matrix.h"

namespace brikal::game {

using TimePoint = std::chrono::steady_clock::time_point;

// Fields are guarded by the game's lock (held through Game::Locked), except Score (atomic:
// the event task adds to it without that lock). Matrix and Preview are made by
// Game::AddPlayerL.
class Player {
 public:
  std::string Name;              // always cleaned by Nickname
  // The player's connection on the server; null in a client's mirror (never written to).
  std::shared_ptr<net::Conn> Conn;
  // The player's ID in its game, 0 until the game gives one. On the server it equals
  // Conn->Player(); on the client (no connection) it is kept here.
  int64_t ID = 0;
  std::atomic<int64_t> Score{0};
  std::shared_ptr<mino::Matrix> Preview;  // Rank x (Rank - 2), MatrixPreview; client only
  std::shared_ptr<mino::Matrix> Matrix;   // 10 x 20 + 4 buffer rows, MatrixStandard
  TimePoint Moved;         // server: last time the piece was seen off its spawn column
  Duration Idle{};         // server: idle time gathered so far
  int64_t pendingGarbage = 0;        // server: routed here, not yet delivered
  int64_t totalGarbageSent = 0;      // server: this match
  int64_t totalGarbageReceived = 0;  // server: this match
  // server: the chat allowance (a token bucket) and whether the sender was told it ran out
  double chatTokens = -1;  // below 0: not used yet, a full burst
  TimePoint chatAt{};
  bool chatTold = false;

  // The connection's operations; with no connection they do nothing.
  void Write(wire::CommandPtr command) const;
  void Close() const;
};

using PlayerPtr = std::shared_ptr<Player>;

// A new player named Nickname(name). conn may be null (a client's mirror of a player); the
// player's ID starts as the connection's player ID (0 when there is none). Moved is now.
PlayerPtr NewPlayer(std::string_view name, std::shared_ptr<net::Conn> conn);

// Keeps ASCII letters, digits and _-!@#$%^&*+=,./? ; "Anonymous" when nothing is left; at
// most 10 characters.
std::string Nickname(std::string_view text);

}  // namespace brikal::game
