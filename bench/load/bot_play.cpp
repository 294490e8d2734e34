// BotPlay: a load player's field played by the bot's planner.
#include "bot_play.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <climits>

#include "mino/mino.h"

namespace brikal::load {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kGarbageDelay = 1500 * kMs;  // announced garbage starts to rise
constexpr int64_t kRisePeriod = 500 * kMs;     // then a line each

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

BotPlay::BotPlay(bot::Level level, uint64_t seed) : bot_(level, seed), rng_(seed) {}

void BotPlay::Start(int64_t nowNs) {
  board_ = bot::Board();
  combo_ = bot::Combo();
  bag_ = mino::NewBag(static_cast<int64_t>(rng_() >> 1), mino::Generate(4).value(), board_.Width());
  current_ = bag_->Take();
  next_ = bag_->Next();
  due_ = nowNs + int64_t{bot_.settings().thinkMs} * kMs;
  pending_ = 0;
  if (!over_) end(nowNs, false);
  over_ = false;
  startedAt_ = nowNs;
  matchPieces_ = 0;
}

void BotPlay::end(int64_t nowNs, bool toppedOut) {
  if (over_) return;
  over_ = true;
  counts_.playNs += nowNs - startedAt_;
  if (toppedOut) {
    ++counts_.toppedOut;
    counts_.piecesToppedOut += matchPieces_;
  }
}

BotPlay::Counts BotPlay::Totals(int64_t nowNs) const {
  Counts c = counts_;
  if (!over_) c.playNs += nowNs - startedAt_;
  return c;
}

void BotPlay::Receive(int64_t lines, int64_t nowNs) {
  if (over_ || lines <= 0) return;
  if (pending_ == 0) riseAt_ = nowNs + kGarbageDelay;
  pending_ = std::min<int64_t>(pending_ + lines, 1 << 20);
}

bool BotPlay::rise() {
  const int rows = board_.Rows();
  if (board_.Row(rows - 1) != 0 || board_.Row(rows - 2) != 0) return false;
  bot::Board up(board_.Width(), board_.Height(), rows - board_.Height());
  for (int y = rows - 1; y >= 1; --y) up.Or(y, board_.Row(y - 1));
  const int hole = static_cast<int>(rng_() % static_cast<uint64_t>(board_.Width()));
  up.Or(0, static_cast<uint16_t>(board_.Full() & ~(1u << hole)));
  board_ = up;
  return true;
}

BotPlay::Step BotPlay::Advance(int64_t nowNs) {
  Step step;
  if (over_) return step;
  while (pending_ > 0 && nowNs >= riseAt_) {
    --pending_;
    riseAt_ += kRisePeriod;
    if (!rise()) {
      end(nowNs, step.toppedOut = true);
      return step;
    }
    step.landed = true;  // the field changed
  }
  if (nowNs < due_) return step;
  const auto t0 = std::chrono::steady_clock::now();
  const auto plan = bot_.Choose(board_, current_, next_, combo_.Running(nowNs));
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
  searchNs_.push_back(static_cast<int32_t>(std::min<int64_t>(took.count(), INT32_MAX)));
  if (!plan) {  // the piece finds no room
    end(nowNs, step.toppedOut = true);
    return step;
  }
  const bot::Landing l = bot::Land(board_, plan->placement);
  board_ = l.after;
  step.landed = true;
  ++counts_.pieces;
  ++matchPieces_;
  if (l.lines > 0) {
    counts_.rows += l.lines;
    int64_t sent = combo_.Clear(l.lines, nowNs);
    if (pending_ > 0) {  // lines sent cancel pending ones first
      const int64_t left = pending_ - sent;
      pending_ = std::max<int64_t>(left, 0);
      sent = left < 0 ? -left : 0;
    }
    step.send = sent;
    counts_.sent += sent;
  }
  current_ = bag_->Take();
  next_ = bag_->Next();
  // The next piece takes the level's think time and a pace per press; the presses of the piece
  // just placed stand in for its own, which are known only once it is planned.
  const auto presses = static_cast<int64_t>(plan->actions.size());
  const auto& s = bot_.settings();
  due_ = nowNs + (int64_t{s.thinkMs} + int64_t{s.paceMs} * std::max<int64_t>(presses - 1, 0)) * kMs;
  return step;
}

void BotPlay::AppendMatrixLine(std::string& out, std::string_view name) const {
  out += "{\"cmd\":12,\"Data\":{\"m\":{\"0\":{\"M\":[";
  for (int y = 0; y < board_.Rows(); ++y) {
    for (int x = 0; x < board_.Width(); ++x) {
      if (y || x) out += ',';
      AppendInt(out, board_.Filled(x, y) ? 9 + (x + y) % 7 : 0);
    }
  }
  // A T piece on its way down, in a column that changes with every piece, so the server sees
  // the player move.
  out += "],\"P\":{\"pp\":{\"X\":";
  AppendInt(out, counts_.pieces % 2 ? 2 : 6);
  out += ",\"Y\":18},\"pm\":[{\"X\":1,\"Y\":0},{\"X\":2,\"Y\":0},{\"X\":1,\"Y\":1},{\"X\":0,\"Y\":0}],\"pg\":6,\"ps\":13}";
  out += ",\"pn\":\"";
  out += name;
  out += "\"";
  if (over_) out += ",\"go\":true";
  out += "}}}}\n";
}

}  // namespace brikal::load
