// Command names, record creation by code, and wall-clock conversions of WireTime.
#include "wire/command.h"

#include <ctime>

namespace brikal::wire {

// Turns command codes into log names and blank records, and converts between the system clock and
// WireTime. The two switches list the codes separately, so a new code needs a case in both to
// print by name and to get a record. UTC and Local differ only in the offset they hand to
// FromSystem, which does the splitting for both; SystemTime goes the other way.
std::string String(Command c) {
  switch (c) {
    case CommandUnknown: return "Unknown";
    case CommandDisconnect: return "Disconnect";
    case CommandPing: return "Ping";
    case CommandPong: return "Pong";
    case CommandNickname: return "Nickname";
    case CommandMessage: return "Message";
    case CommandNewGame: return "NewGame";
    case CommandJoinGame: return "JoinGame";
    case CommandQuitGame: return "QuitGame";
    case CommandUpdateGame: return "UpdateGame";
    case CommandStartGame: return "StartGame";
    case CommandGameOver: return "GameOver";
    case CommandUpdateMatrix: return "UpdateMatrix";
    case CommandSendGarbage: return "Garbage-OUT";
    case CommandReceiveGarbage: return "Garbage-IN";
    case CommandStats: return "Stats";
    case CommandListGames: return "ListGames";
  }
  return std::to_string(static_cast<int64_t>(c));
}

// The caller owns the result and must test it for null; its fields hold their defaults, so the
// source is still 0.
std::unique_ptr<GameCommandInterface> NewCommand(Command c) {
  switch (c) {
    case CommandDisconnect: return std::make_unique<GameCommandDisconnect>();
    case CommandPing: return std::make_unique<GameCommandPing>();
    case CommandPong: return std::make_unique<GameCommandPong>();
    case CommandNickname: return std::make_unique<GameCommandNickname>();
    case CommandMessage: return std::make_unique<GameCommandMessage>();
    case CommandJoinGame: return std::make_unique<GameCommandJoinGame>();
    case CommandQuitGame: return std::make_unique<GameCommandQuitGame>();
    case CommandUpdateGame: return std::make_unique<GameCommandUpdateGame>();
    case CommandStartGame: return std::make_unique<GameCommandStartGame>();
    case CommandGameOver: return std::make_unique<GameCommandGameOver>();
    case CommandUpdateMatrix: return std::make_unique<GameCommandUpdateMatrix>();
    case CommandSendGarbage: return std::make_unique<GameCommandSendGarbage>();
    case CommandReceiveGarbage: return std::make_unique<GameCommandReceiveGarbage>();
    case CommandStats: return std::make_unique<GameCommandStats>();
    case CommandListGames: return std::make_unique<GameCommandListGames>();
    case CommandUnknown:
    case CommandNewGame:
      break;
  }
  return nullptr;
}

namespace {

WireTime FromSystem(std::chrono::system_clock::time_point t, int64_t offset) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  WireTime w;
  w.UnixSeconds = ns / 1'000'000'000;
  w.Nanos = ns % 1'000'000'000;
  // Division truncates toward zero, so an instant before 1970 can leave a negative remainder. For
  // -1 ns the split gives 0 s and -1 ns, which becomes -1 s and 999999999 ns: the same instant
  // with Nanos in range.
  if (w.Nanos < 0) {
    w.Nanos += 1'000'000'000;
    --w.UnixSeconds;
  }
  w.OffsetSeconds = offset;
  return w;
}

}  // namespace

WireTime WireTime::UTC(std::chrono::system_clock::time_point t) { return FromSystem(t, 0); }

WireTime WireTime::Local(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  int64_t offset = 0;
  // Truncates to whole minutes: 1172 becomes 1140. If the lookup fails, the offset stays 0, as in
  // UTC.
  if (localtime_r(&secs, &tm) != nullptr) offset = tm.tm_gmtoff / 60 * 60;
  return FromSystem(t, offset);
}

std::chrono::system_clock::time_point WireTime::SystemTime() const {
  using namespace std::chrono;
  // OffsetSeconds takes no part, since UnixSeconds already counts from UTC.
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(UnixSeconds) + nanoseconds(Nanos)));
}

}  // namespace brikal::wire
