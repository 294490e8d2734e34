// Commands: the codes peers exchange and one record kind per code. A record is filled by its
// maker, then queued as std::shared_ptr<const GameCommandInterface> and never changed again.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace brikal::mino {
class Matrix;
}

namespace brikal::wire {

struct PlayfieldDelta;

// A command code. Codes outside 0..16 can arrive from peers; they have no record, nor do 0
// and 6.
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

// A member of a record on the wire: its key, the member, and whether it is written even when
// zero (otherwise a zero number, an empty text, list or map, and false are left out). Each
// record's members are listed once, in the order they are written, as kMembers<Record>; the
// codec's writer and reader both walk that list.
template <typename R, typename T>
struct Member {
  std::string_view key;
  T R::*ptr;
  bool always = false;
};
template <typename R, typename T>
constexpr Member<R, T> Key(std::string_view key, T R::*ptr, bool always = false) {
  return {key, ptr, always};
}
template <typename R>
inline constexpr auto kMembers = std::tuple<>{};

// One game of a listing, or the settings of a game to create.
struct ListedGame {
  int64_t ID = 0;
  std::string Name;
  int64_t Players = 0;
  int64_t MaxPlayers = 0;  // 0: no limit
  int64_t SpeedLimit = 0;  // pieces per minute, 0: no limit
  friend bool operator==(const ListedGame&, const ListedGame&) = default;
};
template <>
inline constexpr auto kMembers<ListedGame> =
    std::tuple{Key("ID", &ListedGame::ID, true), Key("n", &ListedGame::Name), Key("p", &ListedGame::Players),
               Key("pl", &ListedGame::MaxPlayers), Key("sl", &ListedGame::SpeedLimit)};

// A point in time as it travels: an instant and the zone offset it is shown in. The zero
// value is 0001-01-01T00:00:00Z. Always written.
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

// The records, one a code, each with its name in log lines and its members.
struct GameCommandDisconnect : GameCommandOf<CommandDisconnect> {
  static constexpr std::string_view kName = "Disconnect";
  int64_t Player = 0;
  std::string Message;
};
template <>
inline constexpr auto kMembers<GameCommandDisconnect> =
    std::tuple{Key("p", &GameCommandDisconnect::Player), Key("m", &GameCommandDisconnect::Message)};

struct GameCommandPing : GameCommandOf<CommandPing> {
  static constexpr std::string_view kName = "Ping";
  std::string Message;
};
template <>
inline constexpr auto kMembers<GameCommandPing> = std::tuple{Key("m", &GameCommandPing::Message)};

struct GameCommandPong : GameCommandOf<CommandPong> {
  static constexpr std::string_view kName = "Pong";
  std::string Message;
};
template <>
inline constexpr auto kMembers<GameCommandPong> = std::tuple{Key("m", &GameCommandPong::Message)};

struct GameCommandNickname : GameCommandOf<CommandNickname> {
  static constexpr std::string_view kName = "Nickname";
  int64_t Player = 0;
  std::string Nickname;
};
template <>
inline constexpr auto kMembers<GameCommandNickname> =
    std::tuple{Key("p", &GameCommandNickname::Player), Key("n", &GameCommandNickname::Nickname)};

struct GameCommandMessage : GameCommandOf<CommandMessage> {
  static constexpr std::string_view kName = "Message";
  int64_t Player = 0;  // -1 for a notice of the game
  std::string Message;
};
template <>
inline constexpr auto kMembers<GameCommandMessage> =
    std::tuple{Key("p", &GameCommandMessage::Player), Key("m", &GameCommandMessage::Message)};

struct GameCommandJoinGame : GameCommandOf<CommandJoinGame> {
  static constexpr std::string_view kName = "JoinGame";
  int64_t Version = 0;
  std::string Name;
  int64_t GameID = 0;
  int64_t PlayerID = 0;
  ListedGame Listing;
};
template <>
inline constexpr auto kMembers<GameCommandJoinGame> =
    std::tuple{Key("v", &GameCommandJoinGame::Version), Key("n", &GameCommandJoinGame::Name),
               Key("g", &GameCommandJoinGame::GameID), Key("p", &GameCommandJoinGame::PlayerID),
               Key("l", &GameCommandJoinGame::Listing)};

struct GameCommandQuitGame : GameCommandOf<CommandQuitGame> {
  static constexpr std::string_view kName = "QuitGame";
  int64_t Player = 0;
};
template <>
inline constexpr auto kMembers<GameCommandQuitGame> = std::tuple{Key("p", &GameCommandQuitGame::Player)};

struct GameCommandUpdateGame : GameCommandOf<CommandUpdateGame> {
  static constexpr std::string_view kName = "UpdateGame";
  std::map<int64_t, std::string> Players;
};
template <>
inline constexpr auto kMembers<GameCommandUpdateGame> = std::tuple{Key("p", &GameCommandUpdateGame::Players)};

struct GameCommandStartGame : GameCommandOf<CommandStartGame> {
  static constexpr std::string_view kName = "StartGame";
  int64_t Seed = 0;
  bool Started = false;
};
template <>
inline constexpr auto kMembers<GameCommandStartGame> =
    std::tuple{Key("s", &GameCommandStartGame::Seed), Key("st", &GameCommandStartGame::Started)};

struct GameCommandGameOver : GameCommandOf<CommandGameOver> {
  static constexpr std::string_view kName = "GameOver";
  int64_t Player = 0;
  std::string Winner;
};
template <>
inline constexpr auto kMembers<GameCommandGameOver> =
    std::tuple{Key("p", &GameCommandGameOver::Player), Key("w", &GameCommandGameOver::Winner)};

// Refers to live matrixes: each is encoded under its own lock when the line is written.
// A received one holds fresh matrixes that only carry the fields present on the wire. To a
// reader of the delta form (wire/delta.h) it may carry changes of playfields instead; from
// such a reader, Whole asks for every playfield whole at the next pass.
struct GameCommandUpdateMatrix : GameCommandOf<CommandUpdateMatrix> {
  static constexpr std::string_view kName = "UpdateMatrix";
  std::map<int64_t, std::shared_ptr<mino::Matrix>> Matrixes;
  std::map<int64_t, std::shared_ptr<PlayfieldDelta>> Deltas;
  bool Whole = false;
};
template <>
inline constexpr auto kMembers<GameCommandUpdateMatrix> =
    std::tuple{Key("m", &GameCommandUpdateMatrix::Matrixes), Key("d", &GameCommandUpdateMatrix::Deltas),
               Key("f", &GameCommandUpdateMatrix::Whole)};

struct GameCommandSendGarbage : GameCommandOf<CommandSendGarbage> {
  static constexpr std::string_view kName = "Garbage-OUT";
  int64_t Lines = 0;
};
template <>
inline constexpr auto kMembers<GameCommandSendGarbage> = std::tuple{Key("l", &GameCommandSendGarbage::Lines)};

struct GameCommandReceiveGarbage : GameCommandOf<CommandReceiveGarbage> {
  static constexpr std::string_view kName = "Garbage-IN";
  int64_t Lines = 0;
};
template <>
inline constexpr auto kMembers<GameCommandReceiveGarbage> = std::tuple{Key("l", &GameCommandReceiveGarbage::Lines)};

struct GameCommandStats : GameCommandOf<CommandStats> {
  static constexpr std::string_view kName = "Stats";
  WireTime Created;
  int64_t Players = 0;
  int64_t Games = 0;
};
template <>
inline constexpr auto kMembers<GameCommandStats> = std::tuple{
    Key("c", &GameCommandStats::Created), Key("p", &GameCommandStats::Players), Key("g", &GameCommandStats::Games)};

struct GameCommandListGames : GameCommandOf<CommandListGames> {
  static constexpr std::string_view kName = "ListGames";
  std::vector<ListedGame> Games;
};
template <>
inline constexpr auto kMembers<GameCommandListGames> = std::tuple{Key("g", &GameCommandListGames::Games)};

// The command set: every record kind. A new command is its code, its record with its
// members, its place here, and its handler where it is received.
template <typename... R>
struct RecordList {};
using Records = RecordList<GameCommandDisconnect, GameCommandPing, GameCommandPong, GameCommandNickname,
                           GameCommandMessage, GameCommandJoinGame, GameCommandQuitGame, GameCommandUpdateGame,
                           GameCommandStartGame, GameCommandGameOver, GameCommandUpdateMatrix, GameCommandSendGarbage,
                           GameCommandReceiveGarbage, GameCommandStats, GameCommandListGames>;

// The highest code with a record: codes 0 to this are the command set's.
inline constexpr int64_t kHighestCommand = []<typename... R>(RecordList<R...>) {
  return std::max({static_cast<int64_t>(R::kCommand)...});
}(Records{});
// The size of the command set: codes 0..kCommandCount-1.
inline constexpr int64_t kCommandCount = kHighestCommand + 1;

// Calls f(std::type_identity<R>{}) for the record kind R of code c; false when c has none.
template <typename F>
bool WithRecordKind(Command c, F&& f) {
  return []<typename... R>(RecordList<R...>, Command code, F& fn) {
    return ((code == R::kCommand ? (fn(std::type_identity<R>{}), true) : false) || ...);
  }(Records{}, c, f);
}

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
