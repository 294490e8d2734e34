// The game browser (a listing fetched over a short-lived connection of its own, a list to
// choose from, New Game, Join by IP, Return), the new-game form and the Join by IP form (a
// host and a port: that server becomes the one the client uses, and a game with room there
// is joined, as -connect does). UI task only, but for the fetches, which hand their results
// to the UI task.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/task_group.h"
#include "client/menu_frame.h"
#include "client/screens.h"
#include "client/shared.h"
#include "wire/command.h"

namespace brikal::client {

// The browser's status after a successful fetch: "Found 3 games", "Found 1 game".
std::string FoundGamesText(std::size_t count);

// The address the Join by IP form names, read by the rule every address is: without a port,
// the host as typed (a socket path, "host:port", or a host on the default port; a bare IPv6
// address gets its brackets); with one, "host:port" ("[v6]:port"). What is wrong otherwise.
Result<std::string> JoinAddress(std::string_view host, std::string_view port);

class BrowserScreen : public UiScreen {
  enum class Part { kList, kForm, kAddress };

 public:
  BrowserScreen(Shared& shared, widgets::Application& app, ScreenHost& host, MenuFrame& frame);
  // Stops the fetches.
  ~BrowserScreen() override;

  // The list, the first game selected; refresh: fetch the listing anew.
  void Open(bool refresh);
  // The Join by IP form as the player left it, saying why the join failed.
  void OpenAddressForm(const std::string& why);
  // Fetches the listing; the status line tells how it went.
  void Refresh();
  // A listing to choose from (as a fetch brings it); a selection beyond it moves to its end.
  void SetGames(std::vector<wire::ListedGame> games);
  // The selected game moves to i (a fetch clamps it to the list).
  void SelectGame(int i);
  const std::vector<wire::ListedGame>& Games() const { return games_; }
  int SelectedGame() const { return selectedGame_; }
  MenuState Page() const {
    return part_ == Part::kList ? MenuBrowser : part_ == Part::kForm ? MenuNewGame : MenuJoinAddress;
  }

  widgets::WidgetPtr Root() const override;
  void Focus() override;
  Passed Key(const widgets::KeyEvent& ev) override;

  // Widgets a test draws alone or focuses.
  widgets::TextView& GameList() { return *gameList_; }
  widgets::TextView& StatusLine() { return *statusLine_; }
  const FieldPtr& NameField() const { return fields_[0]; }
  const FieldPtr& MaxPlayersField() const { return fields_[1]; }
  const ButtonPtr& StartButton() const { return start_; }
  const FieldPtr& HostField() const { return address_[0]; }
  const FieldPtr& PortField() const { return address_[1]; }
  widgets::TextView& AddressStatus() { return *addressStatus_; }

 private:
  void BuildList(MenuFrame& frame);
  void BuildForm(MenuFrame& frame);
  void BuildAddressForm(MenuFrame& frame);
  void RenderList();
  void ResetForm();
  Passed ListKey(const widgets::KeyEvent& ev);
  Passed FormKey(const widgets::KeyEvent& ev);
  Passed AddressKey(const widgets::KeyEvent& ev);
  // The Join by IP form's address, made the client's server and joined; or what is wrong.
  void JoinByAddress();
  void ChooseListEntry();
  void ShowPart(Part part);

  Shared& shared_;
  widgets::Application& app_;
  ScreenHost& host_;
  MenuFrame& frame_;
  Part part_ = Part::kList;
  int entry_ = 0;  // the list (0) or a button (1..3); on the form a field (0..2) or a button

  TextViewPtr statusLine_, gameList_;
  std::array<ButtonPtr, 3> listButtons_;
  GridPtr listWrap_;
  std::vector<wire::ListedGame> games_;
  int selectedGame_ = 0;
  int listRows_ = 10;  // game list entries that fit
  int listTop_ = 0;    // the first one shown

  std::array<FieldPtr, 3> fields_;  // name, player limit, speed limit
  ButtonPtr cancel_, start_;
  GridPtr formWrap_;
  std::array<FieldPtr, 2> address_;  // host, port
  ButtonPtr addressCancel_, addressJoin_;
  TextViewPtr addressStatus_;
  GridPtr addressWrap_;

  TaskGroup fetches_;
};

}  // namespace brikal::client
