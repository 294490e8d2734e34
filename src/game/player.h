// Player: one participant of a game, as both ends keep it: name, ID, score, the playfield and
// the preview. What only the server keeps of a player (connection, idleness, garbage) is its
// seat in the server's Room.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/timing.h"
#include "mino/matrix.h"

namespace brikal::game {

using TimePoint = std::chrono::steady_clock::time_point;

// Fields are guarded by the game's lock (held through Game::Locked), except Score (atomic:
// the event task adds to it without that lock). Matrix and Preview are made by
// Game::AddPlayerL.
class Player {
 public:
  std::string Name;  // always cleaned by Nickname
  // The player's ID in its game, 0 until the game gives one.
  int64_t ID = 0;
  std::atomic<int64_t> Score{0};
  std::shared_ptr<mino::Matrix> Preview;  // Rank x (Rank - 2), MatrixPreview; none where the playfields are copies
  std::shared_ptr<mino::Matrix> Matrix;   // 10 x 20 + 4 buffer rows, MatrixStandard
};

using PlayerPtr = std::shared_ptr<Player>;

// A new player named Nickname(name), with no ID yet.
PlayerPtr NewPlayer(std::string_view name);

// Keeps ASCII letters, digits and _-!@#$%^&*+=,./? ; "Anonymous" when nothing is left; at
// most 10 characters.
std::string Nickname(std::string_view text);

}  // namespace brikal::game
