// The game launcher: turns the player's choices on the join queue into a game (a practice
// game on an in-process server behind a local socket, alone or with computer players who
// join it on that socket as clients do, or an online game), and the orderly shutdown that
// undoes it.
#pragma once

#include <memory>
#include <string>

#include <vector>

#include "base/mutex.h"
#include "base/task.h"
#include "bot/bot_player.h"
#include "client/gui.h"
#include "client/options.h"
#include "client/shared.h"
#include "net/conn.h"
#include "game/client_game.h"
#include "server/server.h"

namespace brikal::client {

class Launcher {
 public:
  Launcher(Shared& shared, Gui& gui, Options options);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Takes choices from the join queue until it is closed.
  void Run();
  // One choice: the practice game or an online game. Fatal on failure.
  void Launch(const JoinRequest& request);

  // The shutdown task's work: a farewell Disconnect in an online game, the connection
  // closed, the computer players gone, the practice server stopped and its temporary
  // directory removed.
  void Shutdown();

  // The practice server's temporary directory, empty when there is none.
  std::string TempDir() const;
  // The computer players of the practice game (none alone or online).
  std::vector<bot::BotPlayerPtr> Bots() const;

 private:
  void RetirePracticeServer();
  // Stops the computer players: each leaves its game and no timer of theirs runs after.
  void StopBots();
  // Starts request.bots computer players, each on a connection of its own to socket, joining
  // the practice game.
  void StartBots(const std::string& socket, const JoinRequest& request);
  // Ends the current game: a farewell Disconnect online, the connection closed, the game's
  // tasks stopped, the practice server retired.
  void LeaveGame();
  void LaunchPractice(const JoinRequest& request);
  void LaunchOnline(const JoinRequest& request);
  // A join that failed: fatal, or back to the form it came from (backOnFailure).
  void FailJoin(const JoinRequest& request, const std::string& why);
  void Adopt(net::ConnPtr conn, game::ClientGamePtr g);
  void PrefillMatrix(const game::ClientGamePtr& g);

  Shared& shared_;
  Gui& gui_;
  Options options_;

  mutable Mutex mu_;  // the launcher's state, read by the shutdown task
  net::ConnPtr conn_ BRIKAL_GUARDED_BY(mu_);
  std::unique_ptr<server::Server> server_ BRIKAL_GUARDED_BY(mu_);
  std::string tempDir_ BRIKAL_GUARDED_BY(mu_);
  std::vector<bot::BotPlayerPtr> bots_ BRIKAL_GUARDED_BY(mu_);
  Task serverLog_;  // the launcher's own (main task) and its destructor
};

// Fills the pairs (column, row) of a "matrix" option with garbage, under the matrix's lock.
// Cells outside the matrix or already filled are skipped; a final unpaired number is
// ignored. Returns the index of the first token that is not an integer, or -1.
int PrefillCells(mino::Matrix& m, const std::string& cells);

// Removes a directory and everything in it; errors are ignored.
void RemoveAll(const std::string& path);

}  // namespace brikal::client
