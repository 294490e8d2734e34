// The draw task and the game screen's renderers: requests from the draw queue become
// functions on the application's update queue, so all rendering runs on the UI task.
#include <string>

#include "base/fatal.h"
#include "brikal/gui.h"
#include "game/game.h"
#include "game/player.h"

namespace brikal::client {

void Gui::StartTasks() {
  auto draw = Task::Start([this](const StopToken&) { HandleDraw(); });
  if (!draw.ok()) fatal("failed to initialize GUI: " + draw.error().message);
  drawTask_ = std::move(draw.value());
  drawTask_.OnStop([q = shared.draw] { q->Close(); });
  auto title = Task::Start([this](const StopToken& stop) { HandleTitle(stop); });
  if (!title.ok()) fatal("failed to initialize GUI: " + title.error().message);
  titleTask_ = std::move(title.value());
  titleTask_.OnStop([this] { titleWake.Close(); });
}

void Gui::HandleDraw() {
  while (auto d = shared.draw->Recv()) {
    std::function<void()> fn;
    switch (*d) {
      case event::DrawMessages: fn = [this] { DrawMessages(); }; break;
      case event::DrawPlayerMatrix: fn = [this] { RenderPlayerGUI(); }; break;
      case event::DrawMultiplayerMatrixes: fn = [this] { RenderMultiplayerGUI(); }; break;
      default: fn = [this] { DrawAll(); }; break;
    }
    // Once the application has stopped this drops the request; the queue is still drained so
    // that no game task waits on it.
    app->QueueUpdateDraw(std::move(fn));
  }
}

void Gui::PostDraw(event::DrawObject d) {
  if (!OnUiThread()) {
    shared.draw->Send(d);
    return;
  }
  // The draw task may be waiting for room on the update queue that only this task empties:
  // never wait for it from here. A full queue means a redraw is coming anyway; do this one now.
  if (shared.draw->TrySend(d)) return;
  switch (d) {
    case event::DrawMessages: DrawMessages(); break;
    case event::DrawPlayerMatrix: RenderPlayerGUI(); break;
    case event::DrawMultiplayerMatrixes: RenderMultiplayerGUI(); break;
    default: DrawAll(); break;
  }
  app->Draw();
}

void Gui::DrawAll() {
  if (!shared.CurrentGame()) return;
  RenderPlayerGUI();
  RenderMultiplayerGUI();
}

void Gui::DrawMessages() {
  if (!messageLog->IsScrollable()) return;
  messageLog->ScrollToEnd();
  messageLog->SetColumnOffset(0);
}

void Gui::RenderPlayerGUI() {
  const game::GamePtr g = shared.CurrentGame();
  if (!g) return;
  game::PlayerPtr player;
  {
    std::lock_guard lock(g->mu);
    if (g->Players.empty()) return;
    auto it = g->Players.find(g->LocalPlayer);
    if (it == g->Players.end() || !it->second || !it->second->Matrix || !it->second->Preview) return;
    player = it->second;
  }
  const auto& matrix = player->Matrix;
  const auto& preview = player->Preview;
  {
    std::lock_guard render(renderMu);
    RenderMatrixes(renderBuf, {matrix}, ui.scale, ui.detailsShown);
    playerView->SetText(renderBuf);
  }

  std::shared_ptr<mino::Bag> bag;
  bool over = false;
  {
    std::lock_guard lock(matrix->mu);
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

  // The figures are read under the playfield's lock and drawn after it is released, so the
  // render lock is always taken before any matrix lock.
  SideFigures figures;
  {
    std::lock_guard lock(matrix->mu);
    figures = FiguresOf(*matrix, matrix->now());
  }
  std::lock_guard render(renderMu);
  RenderMatrixes(renderBuf, {preview}, ui.scale, ui.detailsShown);
  AppendSideFigures(renderBuf, figures, ui.scale);
  sidePanel->SetText(renderBuf);
}

void Gui::RenderMultiplayerGUI() {
  const game::GamePtr g = shared.CurrentGame();
  if (!g) return;
  MatrixList list;
  {
    std::lock_guard lock(g->mu);
    if (g->LocalPlayer == 0 || g->Players.size() <= 1) {
      opponentsView->Clear();
      return;
    }
    // The roster is ordered by ID, lowest first. A capacity of 0 or less never matches, so
    // every opponent is listed and the view cuts off what does not fit.
    for (const auto& [id, p] : g->Players) {
      if (id == g->LocalPlayer || !p || !p->Matrix) continue;
      list.push_back(p->Matrix);
      if (static_cast<int>(list.size()) == layout.opponentCapacity) break;
    }
  }
  std::lock_guard render(renderMu);
  RenderMatrixes(renderBuf, list, ui.scale, ui.detailsShown);
  opponentsView->SetText(renderBuf);
}

}  // namespace brikal::client
