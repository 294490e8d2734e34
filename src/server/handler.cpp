// The in-game command handler. Each command is logged first (within the sender's allowance),
// then carried out, under the game's lock. The sender is always the connection's stamp, never a number
// inside the command.
#include "server/handler.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string_view>

#include "base/escape.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "wire/codec.h"
#include "game/game.h"
#include "game/player.h"
#include "mino/matrix.h"
#include "mino/rules.h"
#include "server/room.h"
#include "server/server_metrics.h"

namespace brikal::server {

namespace {

constexpr int64_t kSpeedTolerance = 5;

// Relayed chat per player: a bucket of limits.chatBurst lines, refilled at
// limits.chatPerSecond (the room's timing). Lines beyond it are dropped, and the sender alone
// is told once per burst.
constexpr const char* kChatNotice = "You are sending messages too fast - some were not sent";

// The most one landing can send: a clear of every row a piece spans (rank rows, rank - 1
// lines) on top of the capped combo bonus (fibonacci(7) = 13). Claims above it are clamped.
int64_t MaxLandingGarbage() {
  static const int64_t most = mino::fibonacci(7) + (game::kRank - 1);
  return most;
}

// The record as its kind; the caller has checked the code.
template <typename T>
const T& Cast(const wire::GameCommandInterface& c) {
  return static_cast<const T&>(c);
}

int LogLevelOf(wire::Command c) {
  return (c == wire::CommandPing || c == wire::CommandPong || c == wire::CommandUpdateMatrix) ? 2 : 0;
}

// Renames and Stats replies per player, buckets like chat's: a client that asks faster gets
// no more of them, and the server relays and logs no more.
constexpr double kRenamesPerSecond = 1;
constexpr double kRenameBurst = 5;
constexpr double kStatsPerSecond = 1;
constexpr double kStatsBurst = 5;

// The commands a player's client sends as it plays (a knock-out, garbage, a leave) are logged
// one line each, up to this bucket: a flood of them logs no more than a few lines a second.
// The debug level logs every command.
constexpr double kLoggedPerSecond = 2;
constexpr double kLoggedBurst = 20;

// Tells every player that the sender is out of the match. Caller holds the game's lock.
void KnockOutL(Room& room, const game::PlayerPtr& sender, int64_t id, const std::string& notice)
    BRIKAL_REQUIRES(room.game->Capability()) {
  sender->Matrix->SetGameOver();
  room.WriteMessageL(notice);
  auto over = std::make_shared<wire::GameCommandGameOver>();
  over->Player = id;
  room.WriteAllL(std::move(over));
}

void OnNickname(Room& room, const game::PlayerPtr& sender, int64_t id, const wire::GameCommandNickname& c)
    BRIKAL_REQUIRES(room.game->Capability()) {
  const std::string name = game::Nickname(c.Nickname);
  if (name == sender->Name) return;
  Seat* seat = room.SeatL(id);
  if (!seat || !seat->renames.Take(room.Now(), kRenamesPerSecond, kRenameBurst)) return;
  // The rename's one log line, with both names as the rules cleaned them.
  room.game->Logf(0, "* %s is now known as %s", sender->Name.c_str(), name.c_str());
  sender->Name = name;
  auto relay = std::make_shared<wire::GameCommandNickname>();
  relay->Player = id;
  relay->Nickname = name;
  room.WriteAllL(std::move(relay));
}

// The live opponent that has received the least garbage takes the lines; ties keep the
// first one visited. Answers whether lines were routed.
bool RouteGarbageL(Room& room, Seat& sender, int64_t id, int64_t lines) BRIKAL_REQUIRES(room.game->Capability()) {
  game::Game& game = *room.game;
  Seat* receiver = nullptr;
  for (const auto& [pid, p] : game.Players) {
    if (pid == id || !p || !p->Matrix) continue;
    bool out;
    {
      mino::MatrixLock lock(*p->Matrix);
      out = p->Matrix->GameOver;
    }
    if (out) continue;
    Seat* seat = room.SeatL(pid);
    if (seat && (!receiver || seat->totalGarbageReceived < receiver->totalGarbageReceived)) receiver = seat;
  }
  if (!receiver) return false;
  receiver->totalGarbageReceived = SatAdd(receiver->totalGarbageReceived, lines);
  receiver->pendingGarbage = SatAdd(receiver->pendingGarbage, lines);
  sender.totalGarbageSent = SatAdd(sender.totalGarbageSent, lines);
  return true;
}

// Routes the lines of the sender's claims that its reports now back, then weighs its
// offences: the seat can be gone afterwards.
void SettleL(Room& room, Seat& sender, int64_t id, game::TimePoint now) BRIKAL_REQUIRES(room.game->Capability()) {
  if (sender.fair) {
    const int64_t lines = sender.fair->Settle(now);
    if (lines > 0 && RouteGarbageL(room, sender, id, lines)) room.GarbageRoutedL();
  }
  room.JudgeL(id);
}

// A claim waits for the sender's reports to back it. A non-positive count claims nothing.
void OnSendGarbage(Room& room, Seat& sender, int64_t id, const wire::GameCommandSendGarbage& c)
    BRIKAL_REQUIRES(room.game->Capability()) {
  if (c.Lines <= 0) return;
  const int64_t lines = std::min(c.Lines, MaxLandingGarbage());
  if (lines < c.Lines) {
    room.game->Logf(1, "Clamped garbage from player %lld: %lld lines claimed, %lld sent", static_cast<long long>(id),
                    static_cast<long long>(c.Lines), static_cast<long long>(lines));
  }
  if (sender.fair) sender.fair->Claim(lines, room.Now());
}

// Whether a copy holds what no playfield can: a cell that is not a block number, or a piece of
// more cells than the game's pieces have. Relayed, such a copy would cost every reader up to
// ten times a real one's bytes.
bool Forged(std::span<const mino::Block> cells, const mino::Piece* piece, int rank) {
  const auto block = [](mino::Block b) { return b >= mino::BlockNone && b <= mino::BlockSolidOrange; };
  return !std::all_of(cells.begin(), cells.end(), block) ||
         (piece && piece->Cells.size() > static_cast<std::size_t>(rank));
}

enum class Verdict { Taken, Refused, Forged };

// Whether a report of the sender's playfield is to be taken over: a forged one never (counted
// on the seat), otherwise when play explains it. Play, and so the accounting, begins with the
// match. A refused copy is not taken over: the playfield keeps its last good state.
Verdict TakeReport(Room& room, Seat& sender, std::span<const mino::Block> blocks, const mino::Piece* piece,
                   bool gameOver, game::TimePoint now) BRIKAL_REQUIRES(room.game->Capability()) {
  if (Forged(blocks, piece, room.game->Rank)) {
    sender.forged = SatAdd(sender.forged, 1);
    return Verdict::Forged;
  }
  const int64_t cells = std::count_if(blocks.begin(), blocks.end(), [](mino::Block b) { return b != mino::BlockNone; });
  const bool take = !room.game->Started || !sender.fair || sender.fair->Report(cells, gameOver, now);
  return take ? Verdict::Taken : Verdict::Refused;
}

void OnMessage(LobbyView& lobby, Room& room, Seat& sender, int64_t id, const wire::GameCommandMessage& c)
    BRIKAL_REQUIRES(room.game->Capability()) {
  if (!sender.chat.Take(room.Now(), room.timing().limits.chatPerSecond, room.timing().limits.chatBurst)) {
    if (!sender.chat.told) {
      sender.chat.told = true;
      auto notice = std::make_shared<wire::GameCommandMessage>();
      notice->Player = -1;
      notice->Message = kChatNotice;
      room.WriteToL(sender, std::move(notice));
    }
    counters::ChatDropped(counters::ChatDrop::kRate);
    return;  // neither relayed nor logged: a flood is not chat
  }
  if (room.Now() < sender.mutedUntil) {
    if (!sender.muteTold) {
      sender.muteTold = true;
      auto notice = std::make_shared<wire::GameCommandMessage>();
      notice->Player = -1;
      notice->Message = "You are muted - your messages are not sent";
      room.WriteToL(sender, std::move(notice));
    }
    counters::ChatDropped(counters::ChatDrop::kMute);
    return;
  }
  // The log line shows the message as received, with control characters escaped so that
  // a player cannot forge further log lines. It is the message's only log line.
  std::string line = "Game " + std::to_string(room.ID) + ": <";
  line += EscapeControls(sender.player->Name);
  line += "> ";
  line += EscapeControls(c.Message);
  lobby.Log(line);
  std::string text = CleanChat(c.Message);
  if (text.empty()) return;
  auto relay = std::make_shared<wire::GameCommandMessage>();
  relay->Player = id;
  relay->Message = std::move(text);
  room.WriteAllL(std::move(relay));
}

// After the sender's playfield took over a copy whose speed was speed: the speed limit, which
// holds once the match has run for the room's grace.
void CheckSpeedL(Room& room, const game::PlayerPtr& sender, int64_t id, int64_t speed, game::TimePoint now)
    BRIKAL_REQUIRES(room.game->Capability()) {
  if (room.SpeedLimit > 0 && speed > SatAdd(room.SpeedLimit, kSpeedTolerance) &&
      now - room.game->TimeStarted > room.timing().speedLimitGrace) {
    {
      mino::MatrixLock lock(*sender->Matrix);
      if (sender->Matrix->GameOver) return;  // crashed once is enough
    }
    KnockOutL(room, sender, id, sender->Name + " went too fast and crashed");
  }
}

// Once the copies are taken: a piece off its spawn column means the player is not idle.
void NoteMoved(Seat& sender, game::TimePoint now) {
  mino::Matrix& mine = *sender.player->Matrix;
  bool moved = false;
  {
    mino::MatrixLock lock(mine);
    if (mine.P) {
      const mino::Point spawn = mino::SpawnLocation(mine, mine.P.get());
      moved = spawn.X >= 0 && spawn.Y >= 0 && spawn.X != mine.P->Position.X;
    }
  }
  if (moved) {
    sender.Moved = now;
    sender.Idle = Duration::zero();
  }
}

void OnUpdateMatrix(Room& room, Seat& seat, int64_t id, const wire::GameCommandUpdateMatrix& c)
    BRIKAL_REQUIRES(room.game->Capability()) {
  const game::PlayerPtr& sender = seat.player;
  if (c.Whole) room.WantWholeL(id);
  if (!sender->Matrix) return;
  const auto now = room.Now();
  for (const auto& [key, m] : c.Matrixes) {
    if (!m) continue;
    int64_t speed = 0;
    Verdict verdict = Verdict::Forged;
    {
      mino::MatrixLock lock(*m);
      speed = m->Speed;
      const std::vector<mino::Block> blocks(m->M.begin(), m->M.end());
      verdict = TakeReport(room, seat, blocks, m->P.get(), m->GameOver, now);
    }
    if (verdict == Verdict::Forged) continue;
    if (verdict == Verdict::Taken) sender->Matrix->Replace(*m);
    // A player whose own report says it went too fast crashes, taken over or not: more pieces
    // than the limit's allowance is how a fast player's report is refused.
    CheckSpeedL(room, sender, id, speed, now);
  }
  NoteMoved(seat, now);
  SettleL(room, seat, id, now);
}

// The command's log line. Chat and renames have lines of their own, written once they are let
// through; at the ordinary levels a player's lines are bounded by its allowance.
void LogCommandL(Room& room, const wire::GameCommandInterface& command) BRIKAL_REQUIRES(room.game->Capability()) {
  const wire::Command code = command.Command();
  const int level = LogLevelOf(code);
  game::Game& game = *room.game;
  if (code == wire::CommandMessage || code == wire::CommandNickname || !game.Logs(level)) return;
  if (!game.Logs(2)) {
    Seat* seat = room.SeatL(command.Source());
    if (!seat || !seat->logged.Take(room.Now(), kLoggedPerSecond, kLoggedBurst)) return;
  }
  game.Logf(level, "%lld -> %s %s", static_cast<long long>(command.Source()), String(code).c_str(),
            wire::EncodeData(command).c_str());
}

void Apply(LobbyView& lobby, Room& room, const wire::GameCommandInterface& command,
           const std::shared_ptr<const wire::GameCommandInterface>& stats) BRIKAL_REQUIRES(room.game->Capability()) {
  const int64_t id = command.Source();
  Seat* seat = room.SeatL(id);
  if (!seat || !seat->player) return;
  const game::PlayerPtr sender = seat->player;
  switch (command.Command()) {
    case wire::CommandNickname:
      OnNickname(room, sender, id, Cast<wire::GameCommandNickname>(command));
      break;
    case wire::CommandSendGarbage:
      OnSendGarbage(room, *seat, id, Cast<wire::GameCommandSendGarbage>(command));
      SettleL(room, *seat, id, room.Now());
      break;
    case wire::CommandStats:
      if (seat->stats.Take(room.Now(), kStatsPerSecond, kStatsBurst)) room.WriteToL(*seat, stats);
      break;
    case wire::CommandMessage:
      OnMessage(lobby, room, *seat, id, Cast<wire::GameCommandMessage>(command));
      break;
    case wire::CommandDisconnect:
      room.RemovePlayerL(id);
      break;
    case wire::CommandGameOver:
      if (sender->Matrix) KnockOutL(room, sender, id, sender->Name + " was knocked out");
      break;
    case wire::CommandUpdateMatrix:
      OnUpdateMatrix(room, *seat, id, Cast<wire::GameCommandUpdateMatrix>(command));
      break;
    default:
      break;  // a Ping is answered by the connection itself
  }
}

}  // namespace

std::string CleanChat(const std::string& message) {
  // Unicode white space, as the name rules trim it: a line of ideographic or no-break spaces
  // is as empty as one of ASCII blanks.
  const std::string_view trimmed = utf8::TrimSpace(message);
  std::string out;
  out.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != '\n') out += c;
  }
  // Escaping can grow a character sixfold on the wire; a bounded message keeps every relayed
  // line far below what readers accept, so one player cannot get the others disconnected.
  if (utf8::Count(out) > kMaxChatRunes) out.resize(utf8::Prefix(out, kMaxChatRunes).size());
  return out;
}

wire::Command handlePlayfieldLine(const SeatPtr& seat, const RoomPtr& room, std::string_view line) {
  if (!seat || !seat->Conn || !room) return wire::CommandUnknown;
  Room& r = *room;
  game::Game& game = *r.game;
  // The debug log shows each command as decoded: that takes the ordinary way.
  if (game.Logs(LogLevelOf(wire::CommandUpdateMatrix))) return wire::CommandUnknown;
  // Reused by every line its loop thread reads: no allocation once the first has been read.
  thread_local wire::PlayfieldLine copy;
  if (!wire::ReadPlayfieldLine(line, copy)) return wire::CommandUnknown;
  const int64_t id = seat->Conn->Player();
  game::Game::Locked lock(*r.game);
  Seat* sender = r.SeatL(id);
  if (sender && sender->player && sender->player->Matrix) {
    const auto now = r.Now();
    const Verdict verdict = TakeReport(r, *sender, copy.M, copy.P.present ? &copy.P.piece : nullptr, copy.GameOver, now);
    if (verdict == Verdict::Taken) sender->player->Matrix->Replace(copy.Update());
    if (verdict != Verdict::Forged) CheckSpeedL(r, sender->player, id, copy.Speed, now);
    NoteMoved(*sender, now);
    SettleL(r, *sender, id, now);
  }
  return wire::CommandUpdateMatrix;
}

void handleGameCommand(LobbyView& lobby, const SeatPtr& seat, const RoomPtr& room, const wire::CommandPtr& command) {
  if (!command || !seat || !room) return;
  // The figures come from the server's lock, which is never taken under a game's lock.
  std::shared_ptr<const wire::GameCommandInterface> stats;
  if (command->Command() == wire::CommandStats) stats = lobby.StatsReply();
  game::Game::Locked lock(*room->game);
  LogCommandL(*room, *command);
  Apply(lobby, *room, *command, stats);
}

}  // namespace brikal::server
