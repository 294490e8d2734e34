// The delta form: a playfield's change written and taken, and the sender's stream of them.
#include "wire/delta.h"

#include <algorithm>
#include <charconv>

#include "base/json_text.h"
#include "mino/rules.h"
#include "wire/codec.h"
#include "wire/object_writer.h"

namespace brikal::wire {

namespace {

// Finds what changed in each playfield since its readers last got it, writes that as JSON lines,
// and merges such a change into a reader's copy. On the sending side a pass runs Begin, then Add
// for each player under that playfield's lock, then Finish. Add compares the playfield with its
// Sent record through Take, which also brings the record up to date, and puts the text in text_,
// where an Entry marks its place. Finish sorts the entries and cuts them into lines. On the
// reading side ApplyPlayfieldDelta fills the gaps of a change from the copy and hands the result
// to Replace.
std::size_t Digits(int64_t v) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

void AppendPoint(std::string& out, const mino::Point& p) {
  out += "{\"X\":";
  AppendJSONInt(out, p.X);
  out += ",\"Y\":";
  AppendJSONInt(out, p.Y);
  out += '}';
}

// The members of the piece that changed from was to now, into d.
void DiffPiece(const mino::Piece& was, const mino::Piece& now, PlayfieldDelta& d) {
  if (was.Position != now.Position) d.Position = now.Position;
  if (was.Cells != now.Cells) d.Cells = now.Cells;
  if (was.Ghost != now.Ghost) d.Ghost = now.Ghost;
  if (was.Solid != now.Solid) d.Solid = now.Solid;
  if (was.Rotation != now.Rotation) d.Rotation = now.Rotation;
}

// Must cover each member DiffPiece compares: one left out here would stay old in the sender's
// record and be sent again with every later diff.
void CopyPiece(const mino::Piece& from, mino::Piece& to) {
  to.Position = from.Position;
  to.Cells = from.Cells;
  to.Ghost = from.Ghost;
  to.Solid = from.Solid;
  to.Rotation = from.Rotation;
}

// Moves the held value along with the change, so the next comparison starts from what was just
// recorded. Held 3 and now 0 gives a change of 0, not an absent one.
template <typename T, typename U>
void Note(std::optional<T>& change, U& held, const U& now) {
  if (held == now) return;
  held = now;
  change = now;
}

}  // namespace

void AppendPlayfieldDelta(const PlayfieldDelta& d, std::string& out) {
  ObjectWriter w(out);
  if (d.M) {
    std::string& o = w.Key("M");
    o += '[';
    for (std::size_t i = 0; i < d.M->size(); ++i) {
      if (i > 0) o += ',';
      AppendJSONInt(o, (*d.M)[i]);
    }
    o += ']';
  }
  // Pairs are written flat: (5,10) and (7,0) become [5,10,7,0].
  if (!d.C.empty()) {
    std::string& o = w.Key("c");
    o += '[';
    for (std::size_t i = 0; i < d.C.size(); ++i) {
      if (i > 0) o += ',';
      AppendJSONInt(o, d.C[i].first);
      o += ',';
      AppendJSONInt(o, d.C[i].second);
    }
    o += ']';
  }
  if (d.P) {
    std::string& o = w.Key("P");
    // A null says the piece is gone; leaving the key out says the piece did not come or go.
    if (d.P->present) {
      AppendPiece(d.P->piece, o);
    } else {
      o += "null";
    }
  }
  if (d.Position) AppendPoint(w.Key("pp"), *d.Position);
  if (d.Cells) {
    std::string& o = w.Key("pm");
    o += '[';
    for (std::size_t i = 0; i < d.Cells->size(); ++i) {
      if (i > 0) o += ',';
      AppendPoint(o, (*d.Cells)[i]);
    }
    o += ']';
  }
  w.Int("pg", d.Ghost);
  w.Int("ps", d.Solid);
  w.Int("pr", d.Rotation);
  if (d.PlayerName) AppendJSONString(w.Key("pn"), *d.PlayerName);
  w.Int("ty", d.Type);
  w.Int("mc", d.Combo);
  w.Int("lc", d.LinesCleared);
  w.Int("gs", d.GarbageSent);
  w.Int("gr", d.GarbageReceived);
  w.Int("sp", d.Speed);
  // Written through Key because Bool leaves out false, and a change back to false has to reach the
  // reader.
  if (d.GameOver) w.Key("go") += *d.GameOver ? "true" : "false";
}

bool ApplyPlayfieldDelta(mino::Matrix& m, const PlayfieldDelta& d) {
  // Kept per thread so that its capacity serves the next call; the assign below replaces what the
  // last call left.
  thread_local std::vector<mino::Block> cells;
  LinePiece piece;
  std::string name;
  int64_t sent, received, speed, lines;
  bool over;
  {
    // The lock covers only this copying. The merge works on the locals, and m is not written
    // before Replace, so each early return leaves it as it was.
    mino::MatrixLock l(m);
    cells.assign(m.M.begin(), m.M.end());
    piece.present = m.P != nullptr;
    if (m.P) CopyPiece(*m.P, piece.piece);
    name = d.PlayerName.value_or(m.PlayerName);
    sent = d.GarbageSent.value_or(m.GarbageSent);
    received = d.GarbageReceived.value_or(m.GarbageReceived);
    speed = d.Speed.value_or(m.Speed);
    lines = d.LinesCleared.value_or(m.LinesCleared);
    over = d.GameOver.value_or(m.GameOver);
  }
  if (d.M) cells = *d.M;
  for (const auto& [i, block] : d.C) {
    // Checked against the grid after a whole M has taken its place: with 240 cells, index 239 is
    // taken and 240 refuses the change.
    if (i < 0 || static_cast<std::size_t>(i) >= cells.size()) return false;
    cells[static_cast<std::size_t>(i)] = block;
  }
  const bool members = d.Position || d.Cells || d.Ghost || d.Solid || d.Rotation;
  // A whole P wins over single members, which are then not looked at. Single members need a piece
  // to change, held by the copy already.
  if (d.P) {
    piece.present = d.P->present;
    if (piece.present) CopyPiece(d.P->piece, piece.piece);
  } else if (members) {
    if (!piece.present) return false;
    mino::Piece& p = piece.piece;
    if (d.Position) p.Position = *d.Position;
    if (d.Cells) p.Cells = *d.Cells;
    if (d.Ghost) p.Ghost = static_cast<mino::Block>(*d.Ghost);
    if (d.Solid) p.Solid = static_cast<mino::Block>(*d.Solid);
    if (d.Rotation) p.Rotation = *d.Rotation;
  }
  m.Replace(
      mino::MatrixUpdate{cells, piece.present ? &piece.piece : nullptr, name, sent, received, speed, over, nullptr, lines});
  return true;
}

// ---------------------------------------------------------------------------------------
// The stream.

// What the readers hold of one playfield: its members as last sent.
struct DeltaStream::Sent {
  std::shared_ptr<mino::Matrix> matrix;  // held, so that its address is not reused
  uint64_t revision = 0;
  uint64_t writes = 0;
  uint64_t pass = 0;  // the last pass that added it
  std::vector<mino::Block> cells;
  LinePiece piece;
  std::string name;
  int64_t type = 0, combo = 0, lines = 0, sent = 0, received = 0, speed = 0;
  bool over = false;

  // Takes the playfield's members (caller holds m's lock); d gets those that changed.
  void Take(const mino::Matrix& m, PlayfieldDelta& d) BRIKAL_REQUIRES(m.Capability()) {
    takeCells(m, d);
    const bool present = m.P != nullptr;
    // Only a piece coming or going is sent as P. One piece following another goes as its differing
    // members. When it goes, the old members stay in the record, but present is false and the
    // writer gives null.
    if (present != piece.present) {
      piece.present = present;
      if (present) CopyPiece(*m.P, piece.piece);
      d.P = piece;
    } else if (present) {
      DiffPiece(piece.piece, *m.P, d);
      CopyPiece(*m.P, piece.piece);
    }
    Note(d.PlayerName, name, m.PlayerName);
    // Note takes held and now as one type U, so the value is made an int64_t to match type.
    const int64_t t = m.Type;
    Note(d.Type, type, t);
    Note(d.Combo, combo, m.Combo);
    Note(d.LinesCleared, lines, m.LinesCleared);
    Note(d.GarbageSent, sent, m.GarbageSent);
    Note(d.GarbageReceived, received, m.GarbageReceived);
    Note(d.Speed, speed, m.Speed);
    Note(d.GameOver, over, m.GameOver);
    revision = mino::Revision(m);
  }

 private:
  // The changed cells one by one, or all of them where that is shorter.
  void takeCells(const mino::Matrix& m, PlayfieldDelta& d) BRIKAL_REQUIRES(m.Capability()) {
    // Spares the scan when no cell was written. The size test makes a new record, whose cells are
    // empty, go on to the whole copy even if the write counts agree.
    if (m.M.Writes() == writes && cells.size() == m.M.size()) return;
    writes = m.M.Writes();
    if (cells.size() != m.M.size()) {
      cells.assign(m.M.begin(), m.M.end());
      d.M = cells;
      return;
    }
    // Characters each way would take, commas included. Index 17 turning to block 0 adds 2 + 1 + 2
    // = 5 to one, while 240 one-digit cells make all 480. On a tie the single cells stay.
    std::size_t one = 0, all = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const mino::Block b = m.M[i];
      all += Digits(b) + 1;
      if (b == cells[i]) continue;
      d.C.emplace_back(static_cast<int64_t>(i), b);
      one += Digits(static_cast<int64_t>(i)) + Digits(b) + 2;
      // Done even if the list is dropped below, since the whole form is then taken from cells.
      cells[i] = b;
    }
    if (one > all) {
      d.C.clear();
      d.M = cells;
    }
  }
};

DeltaStream::DeltaStream() = default;
DeltaStream::~DeltaStream() = default;

void DeltaStream::Begin(bool write) {
  write_ = write;
  // Makes every held record out of date until Add stamps it; Finish forgets those not stamped.
  ++pass_;
  entries_.clear();
  text_.clear();
}

void DeltaStream::Add(int64_t id, const std::shared_ptr<mino::Matrix>& m) {
  std::unique_ptr<Sent>& s = sent_[id];
  // Another matrix under a known ID counts as new, as the readers' copy is of the old one.
  const bool whole = !s || s->matrix != m;
  if (whole) {
    s = std::make_unique<Sent>();
    s->matrix = m;
  }
  // Stamped before the early return, or an unchanged playfield would be forgotten and sent whole
  // next time.
  s->pass = pass_;
  if (!whole && s->revision == mino::Revision(*m)) return;
  thread_local PlayfieldDelta d;
  d = PlayfieldDelta{};
  // Runs even when nothing is written or the playfield goes whole, because the record must match
  // what the readers are taken to hold.
  s->Take(*m, d);
  if (!write_) return;
  const std::size_t at = text_.size();
  if (whole) {
    AppendPlayfield(*m, text_);
  } else if (!d.Empty()) {
    AppendPlayfieldDelta(d, text_);
  } else {
    return;  // only what the form leaves out moved
  }
  // Offsets, not pointers, since text_ may move as it grows.
  entries_.push_back({id, whole, at, text_.size() - at});
}

std::vector<std::string> DeltaStream::Finish() {
  std::erase_if(sent_, [this](const auto& e) { return e.second->pass != pass_; });
  std::vector<std::string> lines;
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  // Lines of consecutive players by ID, each within the limit readers accept (room for the
  // envelope and each key with its punctuation, with some to spare); within a line the whole
  // ones first, then the changes, each part in the order map keys take.
  constexpr std::size_t kEnvelope = 64, kPerEntry = 32;
  std::vector<const Entry*> part;
  for (std::size_t begin = 0; begin < entries_.size();) {
    std::size_t size = kEnvelope, end = begin;
    for (; end < entries_.size(); ++end) {
      const std::size_t entry = entries_[end].size + kPerEntry;
      // The first entry is taken whatever its size, so that begin advances each time round. Three
      // entries of 500 bytes count as 64 + 3 * 532 = 1660.
      if (end > begin && size + entry > kMaxLineLength) break;
      size += entry;
    }
    part.clear();
    for (std::size_t i = begin; i < end; ++i) part.push_back(&entries_[i]);
    std::sort(part.begin(), part.end(), [](const Entry* a, const Entry* b) {
      // Keys compare as text, so 2, 9 and 10 are written 10, 2, 9.
      if (a->whole != b->whole) return a->whole;
      char x[24], y[24];
      const std::string_view sx(x, static_cast<std::size_t>(std::to_chars(x, x + sizeof x, a->id).ptr - x));
      const std::string_view sy(y, static_cast<std::size_t>(std::to_chars(y, y + sizeof y, b->id).ptr - y));
      return sx < sy;
    });
    std::string line;
    line.reserve(size);
    line += "{\"cmd\":";
    AppendJSONInt(line, CommandUpdateMatrix);
    line += ",\"Data\":{";
    for (std::size_t i = 0; i < part.size(); ++i) {
      const bool opens = i == 0 || part[i - 1]->whole != part[i]->whole;
      // With the whole ones first, the switch from "m" to "d" comes at most once a line: whole 1
      // with changes 2 and 10 gives "m":{"1":...},"d":{"10":...,"2":...}.
      if (opens) line += i == 0 ? (part[i]->whole ? "\"m\":{\"" : "\"d\":{\"") : "},\"d\":{\"";
      else line += ",\"";
      AppendJSONInt(line, part[i]->id);
      line += "\":";
      line.append(text_, part[i]->at, part[i]->size);
    }
    line += "}}}\n";
    lines.push_back(std::move(line));
    begin = end;
  }
  return lines;
}

void DeltaStream::Clear() { sent_.clear(); }

}  // namespace brikal::wire
