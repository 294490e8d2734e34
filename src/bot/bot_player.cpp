// A computer player driving a client game on timers.
#include "bot/bot_player.h"

#include <vector>

#include "mino/matrix.h"
#include "mino/piece.h"

namespace brikal::bot {

namespace {

using Duration = TimerSource::Duration;
using std::chrono::milliseconds;

// How often it looks at a playfield with no piece to move (between matches, waiting for the
// start) and for the server's answer to its join.
constexpr Duration kIdle = milliseconds(50);
// Plans made again for one piece before it drops the piece where it stands.
constexpr int kMaxReplans = 3;

event::GameAction ToGame(Action a) {
  switch (a) {
    case Action::RotateCCW: return event::RotateCCW;
    case Action::RotateCW: return event::RotateCW;
    case Action::MoveLeft: return event::MoveLeft;
    case Action::MoveRight: return event::MoveRight;
    case Action::SoftDrop: return event::SoftDrop;
    case Action::HardDrop: return event::HardDrop;
  }
  return event::HardDrop;
}

}  // namespace

struct BotPlayer::View {
  std::shared_ptr<mino::Piece> piece;
  int x = 0, y = 0, rotation = 0;
  Board board;
  mino::Mino current, next;
  int64_t combo = 0;
};

struct BotPlayer::Piece {
  std::shared_ptr<mino::Piece> identity;  // held, so a new piece never shares its address
  bool planned = false;
  bool dropped = false;
  int rotation = 0, x = 0;  // the target
  int softTo = -1;          // soft drops down to this row first; -1: none
  event::GameAction turn = event::RotateCW;
  int replans = 0;
};

std::shared_ptr<BotPlayer> BotPlayer::Start(const net::ConnPtr& conn, const Options& options, const TimerSource& timers,
                                            const game::Timing& timing) {
  auto b = std::make_shared<BotPlayer>(Private{}, conn, options, timers, timing);
  b->arm(Duration::zero());
  return b;
}

BotPlayer::BotPlayer(Private, const net::ConnPtr& conn, const Options& options, const TimerSource& timers,
                     const game::Timing& timing)
    : options_(options),
      bot_(options.level, options.seed),
      group_(timers.NewGroup(Duration::zero())),
      joining_(std::make_unique<game::Joining>(conn, options.name, options.gameID, nullptr, options.log, nullptr, timers,
                                               timing)),
      conn_(conn) {}

BotPlayer::~BotPlayer() { Stop(); }

void BotPlayer::Stop() {
  if (stopped_.exchange(true)) return;
  group_->Close();
  game::ClientGamePtr g;
  {
    MutexLock l(mu_);
    g = std::move(game_);
    joining_.reset();
    piece_.reset();
  }
  if (g) {
    g->Shutdown();  // closes the connection: the server sees the bot leave
  } else if (conn_) {
    conn_->Close();
  }
}

game::ClientGamePtr BotPlayer::Game() const {
  MutexLock l(mu_);
  return game_;
}

bool BotPlayer::Joined() const {
  MutexLock l(mu_);
  return game_ || (joining_ && joining_->Acknowledged());
}

BotPlayer::Counts BotPlayer::counts() const {
  MutexLock l(mu_);
  return counts_;
}

void BotPlayer::arm(Duration after) {
  if (stopped_.load()) return;
  group_->At(group_->Now() + after, [this] { tick(); });
}

void BotPlayer::tick() {
  game::ClientGamePtr g;
  {
    MutexLock l(mu_);
    if (!game_ && joining_) {
      auto polled = joining_->Poll();
      if (!polled.ok() || (polled.value() && !*polled.value())) {
        joining_.reset();
        ended_ = true;
        return;
      }
      if (polled.value()) {
        game_ = std::move(*polled.value());
        joining_.reset();
      }
    }
    g = game_;
  }
  if (!g) return arm(kIdle);
  if (g->Ended.load()) {
    ended_ = true;
    return;
  }
  arm(play(g));
}

std::optional<BotPlayer::View> BotPlayer::look(const game::ClientGame& g) {
  game::Game::Locked l(*g.game);
  if (!g.game->Started || g.game->gameOver) return std::nullopt;
  game::PlayerPtr p = g.game->FindPlayer(g.LocalPlayer);
  if (!p || !p->Matrix) return std::nullopt;
  mino::Matrix& m = *p->Matrix;
  mino::MatrixLock ml(m);
  if (m.GameOver || !m.P || !m.Bag) return std::nullopt;
  View v;
  v.piece = m.P;
  v.x = static_cast<int>(m.P->Position.X);
  v.y = static_cast<int>(m.P->Position.Y);
  v.rotation = static_cast<int>(m.P->Rotation & 3);
  const std::vector<mino::Block> cells(m.M.begin(), m.M.end());
  v.board = Board::FromCells(cells, static_cast<int>(m.W), static_cast<int>(m.H), static_cast<int>(m.B));
  v.current = m.P->original;
  v.next = m.Bag->Next();
  v.combo = m.Combo > 0 && m.ComboEnd > m.now() ? m.Combo : 0;
  return v;
}

void BotPlayer::plan(Piece& piece, const View& v) {
  piece.planned = true;
  piece.rotation = v.rotation, piece.x = v.x, piece.softTo = -1;  // where it stands, unless a plan says otherwise
  if (v.rotation != 0) return;  // plans start unturned; a turned piece drops where it stands
  const auto p = bot_.Choose(v.board, v.current, v.next, v.combo, std::array<int, 2>{v.x, v.y});
  if (!p) return;
  piece.rotation = p->placement.rotation;
  piece.x = p->placement.x;
  if (bot_.settings().drop == Drop::Soft) piece.softTo = p->placement.y;
  for (Action a : p->actions) {
    if (a == Action::RotateCW || a == Action::RotateCCW) {
      piece.turn = ToGame(a);
      break;
    }
  }
}

event::GameAction BotPlayer::next(Piece& piece, const View& v) {
  if (v.rotation != piece.rotation) return piece.turn;
  if (v.x != piece.x) return v.x < piece.x ? event::MoveRight : event::MoveLeft;
  if (piece.softTo >= 0 && v.y > piece.softTo) return event::SoftDrop;
  return event::HardDrop;
}

Duration BotPlayer::play(const game::ClientGamePtr& g) {
  const LevelSettings& level = bot_.settings();
  const Duration pace = milliseconds(level.paceMs);
  const auto before = look(*g);
  event::GameAction action = event::HardDrop;
  {
    MutexLock l(mu_);
    if (!before) {
      piece_.reset();
      return kIdle;
    }
    if (!piece_ || piece_->identity != before->piece) {
      piece_ = std::make_unique<Piece>();
      piece_->identity = before->piece;
      return milliseconds(level.thinkMs);
    }
    if (piece_->dropped) return kIdle;  // the landing is under way
    if (!piece_->planned) plan(*piece_, *before);
    action = next(*piece_, *before);
    if (action == event::HardDrop) {
      if (options_.speedLimit > 0) {
        // 80% of the limit: the server measures the mean over its window, with some noise.
        const auto gap = std::chrono::duration_cast<Duration>(std::chrono::minutes(1)) * 5 / (4 * options_.speedLimit);
        const auto now = group_->Now();
        if (now < lastDrop_ + gap) return lastDrop_ + gap - now;
        lastDrop_ = now;
      }
      piece_->dropped = true;
      ++counts_.pieces;
    }
  }
  g->ProcessAction(action);
  if (action == event::HardDrop) return pace;
  const auto after = look(*g);
  MutexLock l(mu_);
  if (!after || !piece_ || after->piece != piece_->identity) return pace;
  const bool turned = after->rotation != before->rotation;
  const bool moved = after->x != before->x;
  if (action == event::SoftDrop) {
    if (after->y == before->y) piece_->softTo = -1;  // resting: the hard drop comes next
  } else if ((action == event::RotateCW || action == event::RotateCCW) ? !turned : !moved) {
    // Gravity or the stack stood in the way: plan again from here, a few times at most.
    ++counts_.replans;
    if (++piece_->replans <= kMaxReplans) {
      plan(*piece_, *after);
    } else {
      piece_->rotation = after->rotation, piece_->x = after->x, piece_->softTo = -1;
    }
  }
  return pace;
}

}  // namespace brikal::bot
