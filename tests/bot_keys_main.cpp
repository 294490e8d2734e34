// bot_keys SEED PIECES PACE_MS: the keys a player presses (as tmux send-keys names, with the
// client's default bindings) to place the first PIECES pieces of a match with seed SEED
// where the normal computer player puts them, on an empty field with no garbage, one piece
// every PACE_MS. One line a piece: the lines that piece's landing sends at that pace, a tab,
// then its keys.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bot/board.h"
#include "bot/bot.h"
#include "bot/combo.h"
#include "mino/bag.h"
#include "mino/mino.h"

namespace {

const char* KeyName(brikal::bot::Action a) {
  using brikal::bot::Action;
  switch (a) {
    case Action::RotateCCW: return "z";
    case Action::RotateCW: return "x";
    case Action::MoveLeft: return "Left";
    case Action::MoveRight: return "Right";
    case Action::SoftDrop: return "Down";
    case Action::HardDrop: return "Up";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brikal;
  if (argc != 4) {
    std::fprintf(stderr, "usage: bot_keys SEED PIECES PACE_MS\n");
    return 2;
  }
  const int64_t seed = std::strtoll(argv[1], nullptr, 10);
  const int pieces = std::atoi(argv[2]);
  const int64_t paceNs = std::strtoll(argv[3], nullptr, 10) * 1'000'000;
  auto bag = mino::NewBag(seed, mino::Generate(4).value(), 10);
  bot::LevelSettings s = bot::Settings(bot::Level::Normal);
  bot::Bot player(s, 1);
  bot::Board board;
  bot::Combo combo;
  for (int i = 0; i < pieces; ++i) {
    const mino::Mino current = bag->Take();
    const int64_t now = (i + 1) * paceNs;
    const auto plan = player.Choose(board, current, bag->Next(), combo.Running(now));
    if (!plan) return 1;
    const bot::Landing l = bot::Land(board, plan->placement);
    board = l.after;
    const int64_t sent = l.lines > 0 ? combo.Clear(l.lines, now) : 0;
    std::string keys;
    for (bot::Action a : plan->actions) keys += std::string(keys.empty() ? "" : " ") + KeyName(a);
    std::printf("%lld\t%s\n", static_cast<long long>(sent), keys.c_str());
  }
  return 0;
}
