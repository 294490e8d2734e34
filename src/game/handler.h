// The server's in-game command handler: one per placed player, carrying out every command
// the player sends (names, chat, garbage routing, knock-outs, playfield copies with the speed
// limit, statistics).
#pragma once

#include <memory>
#include <string>

#include "game/command.h"

namespace brikal::game {

class Server;
class Game;
class Player;

// Takes commands from the player's inbound queue until it ends. Started by the join
// handshake once the player is placed in game.
void handleGameCommands(Server& server, const std::shared_ptr<Player>& player, const std::shared_ptr<Game>& game);

// The JSON object of the record alone, as the command log shows it.
std::string RecordJSON(const GameCommandInterface& command);

// Chat text as relayed: white space trimmed at both ends, every newline removed.
std::string CleanChat(const std::string& message);

}  // namespace brikal::game
