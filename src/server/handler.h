// The server's in-game command handler: called for each command a placed player sends,
// carrying it out (names, chat, garbage routing, knock-outs, playfield copies with the speed
// limit, statistics).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wire/command.h"

namespace brikal::server {

class Room;
struct Seat;

// What the handler needs of the lobby, and all it sees of it: the server log and the Stats
// reply. The lobby implements it, so the handler does not depend on the lobby's record.
class LobbyView {
 public:
  // One line to the server log; never waits.
  virtual void Log(const std::string& line) = 0;
  // The Stats figures as a reply record (the lobby takes its own lock for them).
  virtual wire::CommandPtr StatsReply() = 0;
  // Whether a connection from address (empty for a local one) is refused before anything is
  // read from it: the refusal it is told, or empty.
  virtual std::string RefuseConnection(const std::string& /*address*/) { return {}; }
  // Whether a player from address (empty for a local one) may join as nickname: the refusal
  // it is told, or empty with the lines it is shown on joining.
  struct Admittance {
    std::string refusal;
    std::vector<std::string> welcome;
  };
  virtual Admittance Admit(const std::string& /*address*/, const std::string& /*nickname*/) { return {}; }
  // While nobody is admitted (the server is stopping): what a listing shows instead of the
  // games; else empty.
  virtual std::string ListingNotice() { return {}; }

 protected:
  ~LobbyView() = default;
};

// Carries out one command of a placed player (logged first, then applied under the game's
// lock). The join handshake delivers every command after the placement here, on the
// connection's event-loop thread.
void handleGameCommand(LobbyView& lobby, const std::shared_ptr<Seat>& seat, const std::shared_ptr<Room>& room,
                       const wire::CommandPtr& command);

// The common case of the above without a record: an UpdateMatrix line holding one playfield
// in the form the codec writes (wire::ReadPlayfieldLine) is read straight into the sender's
// playfield. Answers the line's code when it carried the line out, CommandUnknown when the
// line is for the decoder and handleGameCommand (any other line, and every line while the
// game logs playfield copies).
wire::Command handlePlayfieldLine(const std::shared_ptr<Seat>& seat, const std::shared_ptr<Room>& room,
                                  std::string_view line);

// Chat text as relayed: white space trimmed at both ends, every newline removed, at most
// kMaxChatRunes characters.
inline constexpr std::size_t kMaxChatRunes = 1000;
std::string CleanChat(const std::string& message);

}  // namespace brikal::server
