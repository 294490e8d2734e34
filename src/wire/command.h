// Commands: the codes peers exchange and one record kind per code. A record is filled by its
// maker, then queued as std::shared_ptr<const GameCommandInterface> and never changed again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brikal::mino {
class Matrix;
}

namespace brikal::wire {

// A command code. Codes outside 0..16 can arrive from peers; they have no record.
enum Command : int64_t {
  CommandUnknown = 0,
  CommandDisconnect = 1,
  CommandPing = 2,
  CommandPong = 3,
  CommandNickname = 4,
  CommandMessage = 5,
  CommandNewGame = 6,  // reserved, never sent
  CommandJoinGame = 7,
  CommandQuitGame = 8,
  CommandUpdateGame = 9,
  CommandStartGame = 10,
  CommandGameOver = 11,
  CommandUpdateMatrix = 12,
  CommandSendGarbage = 13,
  CommandReceiveGarbage = 14,
  CommandStats = 15,
  CommandListGames = 16,
};
// The size of the command set: codes 0..kCommandCount-1.
inline constexpr int64_t kCommandCount = CommandListGames + 1;

// The printed name used in log lines ("Garbage-OUT" for SendGarbage); other codes print as
// their decimal digits.
std::string String(Command c);

// What every record offers. Receivers tell the kind by Command() and then use As<T>.
class GameCommandInterface {
 public:
  virtual ~GameCommandInterface() = default;
  virtual wire::Command Command() const = 0;
  // The player ID of the peer the command came from (0 until a connection stamps it).
  virtual int64_t Source() const = 0;
  virtual void SetSource(int64_t id) = 0;
};

using CommandPtr = std::shared_ptr<const GameCommandInterface>;

// The base of every record.
struct GameCommand {
  int64_t SourcePlayer = 0;  // "sp"; written only when not zero, overwritten on receipt
};

// Binds a record kind to its code.
template <wire::Command C>
struct GameCommandOf : GameCommand, GameCommandInterface {
  static constexpr wire::Command kCommand = C;
  wire::Command Command() const override { return C; }
  int64_t Source() const override { return SourcePlayer; }
  void SetSource(int64_t id) override { SourcePlayer = id; }
};

// One game of a listing, or the settings of a game to create.
struct ListedGame {
  int64_t ID = 0;          // "ID", always written
  std::string Name;        // "n"
  int64_t Players = 0;     // "p"
  int64_t MaxPlayers = 0;  // "pl", 0: no limit
  int64_t SpeedLimit = 0;  // "sl", pieces per minute, 0: no limit
  friend bool operator==(const ListedGame&, const ListedGame&) = default;
};

// A point in time as it travels: an instant and the zone offset it is shown in. The zero
// value is 0001-01-01T00:00:00Z.
struct WireTime {
  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t UnixSeconds = kZeroUnixSeconds;
  int64_t Nanos = 0;          // 0..999999999
  int64_t OffsetSeconds = 0;  // east of UTC, whole minutes

  bool IsZero() const { return UnixSeconds == kZeroUnixSeconds && Nanos == 0; }
  // t in the local zone of this process.
  static WireTime Local(std::chrono::system_clock::time_point t = std::chrono::system_clock::now());
  static WireTime UTC(std::chrono::system_clock::time_point t);
  std::chrono::system_clock::time_point SystemTime() const;
  friend bool operator==(const WireTime&, const WireTime&) = default;
};

struct GameCommandDisconnect : GameCommandOf<CommandDisconnect> {
  int64_t Player = 0;   // "p"
  std::string Message;  // "m"
};
struct GameCommandPing : GameCommandOf<CommandPing> {
  std::string Message;  // "m"
};
struct GameCommandPong : GameCommandOf<CommandPong> {
  std::string Message;  // "m"
};
struct GameCommandNickname : GameCommandOf<CommandNickname> {
  int64_t Player = 0;    // "p"
  std::string Nickname;  // "n"
};
struct GameCommandMessage : GameCommandOf<CommandMessage> {
  int64_t Player = 0;   // "p"; -1 for a notice of the game
  std::string Message;  // "m"
};
struct GameCommandJoinGame : GameCommandOf<CommandJoinGame> {
  int64_t Version = 0;  // "v"
  std::string Name;     // "n"
  int64_t GameID = 0;   // "g"
  int64_t PlayerID = 0; // "p"
  ListedGame Listing;   // "l", always written
};
struct GameCommandQuitGame : GameCommandOf<CommandQuitGame> {
  int64_t Player = 0;  // "p"
};
struct GameCommandUpdateGame : GameCommandOf<CommandUpdateGame> {
  std::map<int64_t, std::string> Players;  // "p"
};
struct GameCommandStartGame : GameCommandOf<CommandStartGame> {
  int64_t Seed = 0;      // "s"
  bool Started = false;  // "st"
};
struct GameCommandGameOver : GameCommandOf<CommandGameOver> {
  int64_t Player = 0;  // "p"
  std::string Winner;  // "w"
};
// Refers to live matrixes: each is encoded under its own lock when the line is written.
// A received one holds fresh matrixes that only carry the fields present on the wire.
struct GameCommandUpdateMatrix : GameCommandOf<CommandUpdateMatrix> {
  std::map<int64_t, std::shared_ptr<mino::Matrix>> Matrixes;  // "m"
};
struct GameCommandSendGarbage : GameCommandOf<CommandSendGarbage> {
  int64_t Lines = 0;  // "l"
};
struct GameCommandReceiveGarbage : GameCommandOf<CommandReceiveGarbage> {
  int64_t Lines = 0;  // "l"
};
struct GameCommandStats : GameCommandOf<CommandStats> {
  WireTime Created;     // "c", always written
  int64_t Players = 0;  // "p"
  int64_t Games = 0;    // "g"
};
struct GameCommandListGames : GameCommandOf<CommandListGames> {
  std::vector<ListedGame> Games;  // "g"
};

// The envelope of one line: the code and the record's JSON object as text.
struct GameCommandTransport {
  wire::Command Command = CommandUnknown;  // "cmd"
  std::string Data;                       // "Data"
};

// An empty record of the code's kind; null for 0, 6 and every code outside 1..16.
std::unique_ptr<GameCommandInterface> NewCommand(Command c);

// The record as kind T, or null when it is another kind.
template <typename T>
const T* As(const GameCommandInterface& c) {
  return c.Command() == T::kCommand ? static_cast<const T*>(&c) : nullptr;
}
template <typename T>
T* As(GameCommandInterface& c) {
  return c.Command() == T::kCommand ? static_cast<T*>(&c) : nullptr;
}

}  // namespace brikal::wire
