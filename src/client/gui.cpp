// Redraw requests and the game screen's renderers: requests merge into flags that the UI
// task takes before each frame, so all rendering runs there and no poster ever waits.
#include <string>

#include "base/fatal.h"
#include "client/gui.h"
#include "game/client_game.h"
#include "game/player.h"

namespace brikal::client {

void Gui::StartTasks() {
  auto title = Task::Start([this](const StopToken& stop) { HandleTitle(stop); });
  if (!title.ok()) fatal("failed to initialize GUI: " + title.error().message);
  titleTask_ = std::move(title.value());
  titleTask_.OnStop([this] { titleWake.Close(); });
}

void Gui::PostDraw(Redraw d) { shared.draw.Post(d); }

bool Gui::DrawPending() {
  using event::Change;
  const auto wanted = shared.draw.Take();
  const auto changed = shared.changes->Take();
  if (wanted.Empty() && changed.Empty()) return false;
  // Only the views a request or a change touches are rendered and drawn again; Redraw::All and a
  // change of the whole game redraw the screen.
  const bool all = wanted.Has(Redraw::All) || changed.Has(Change::Game);
  if (all || changed.Has(Change::Playfield)) RenderPlayerGUI();
  if (all || changed.Has(Change::Opponents)) RenderMultiplayerGUI();
  if (wanted.Has(Redraw::Messages)) DrawMessages();
  return all;
}

void Gui::DrawMessages() {
  app->Invalidate(messageLog);
  if (!messageLog->IsScrollable()) return;
  messageLog->ScrollToEnd();
  messageLog->SetColumnOffset(0);
}

void Gui::RenderPlayerGUI() {
  const game::ClientGamePtr cg = shared.CurrentGame();
  if (!cg) return;
  game::Game& g = *cg->game;
  game::PlayerPtr player;
  {
    game::Game::Locked lock(*cg->game);
    if (g.Players.empty()) return;
    auto it = g.Players.find(g.LocalPlayer);
    if (it == g.Players.end() || !it->second || !it->second->Matrix || !it->second->Preview) return;
    player = it->second;
  }
  const auto& matrix = player->Matrix;
  const auto& preview = player->Preview;
  const RenderStyle style{ui.scale, ui.detailsShown, colors_};
  RenderMatrixes(*playerView, {matrix}, style);
  app->Invalidate(playerView);

  std::shared_ptr<mino::Bag> bag;
  bool over = false;
  {
    mino::MatrixLock lock(*matrix);
    bag = matrix->Bag;
    over = matrix->GameOver;
  }
  preview->Clear();
  if (bag && !over) {
    const mino::Mino next = bag->Next();
    auto piece = mino::NewPiece(next, {0, 0});
    Status added = preview->Add(*piece, piece->Solid, {0, 0}, false);
    if (!added.ok()) fatal("failed to render preview matrix: failed to add ghost piece: " + added.error().message);
  }

  // The figures are read under the playfield's lock and drawn after it is released.
  SideFigures figures;
  {
    mino::MatrixLock lock(*matrix);
    figures = FiguresOf(*matrix, matrix->now());
  }
  RenderSidePanel(sideScratch_, preview, figures, style);
  // A move leaves the panel as it was: then it is not drawn again.
  if (!sideScratch_.SameCells(*sidePanel)) {
    sidePanel->TakeCells(sideScratch_);
    app->Invalidate(sidePanel);
  }
}

void Gui::RenderMultiplayerGUI() {
  const game::ClientGamePtr cg = shared.CurrentGame();
  if (!cg) return;
  game::Game& g = *cg->game;
  MatrixList list;
  {
    game::Game::Locked lock(*cg->game);
    if (g.LocalPlayer == 0 || g.Players.size() <= 1) {
      opponentsView->Reset(0, 0);
      app->Invalidate(opponentsView);
      return;
    }
    // The roster is ordered by ID, lowest first. A capacity of 0 or less never matches, so
    // every opponent is listed and the view cuts off what does not fit.
    for (const auto& [id, p] : g.Players) {
      if (id == g.LocalPlayer || !p || !p->Matrix) continue;
      list.push_back(p->Matrix);
      if (static_cast<int>(list.size()) == layout.opponentCapacity) break;
    }
  }
  RenderMatrixes(*opponentsView, list, {ui.scale, ui.detailsShown, colors_});
  app->Invalidate(opponentsView);
}

}  // namespace brikal::client
