// The delta form: its reference vectors (lines, strict reading, a change taken into a copy),
// and the stream a sender keeps, against readers that take its lines into copies.
#include "wire/delta.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "mino/rules.h"
#include "wire/codec.h"
#include "wire/test_util.h"

namespace brikal::wire {
namespace {

std::string Roundtrip(std::string_view line) {
  Decoded d = Decode(line);
  if (d.status == DecodeStatus::Fail) return "fail";
  if (d.status == DecodeStatus::Skip) return "skip";
  d.record->SetSource(0);
  return Encode(*d.record);
}

// Both the sender's playfields and the reader's copies are made here, so their grids match and the
// cell indices of a change fit.
std::shared_ptr<mino::Matrix> Playfield() {
  auto m = mino::NewMatrix(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  m->KeepStateOnly();
  return m;
}

// A reader's copy holding the full form text.
std::shared_ptr<mino::Matrix> Holding(const std::string& form) {
  const Decoded d = Decode(R"({"cmd":12,"Data":{"m":{"1":)" + form + "}}}");
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // failed decode the playfield comes back without the form.
  EXPECT_EQ(d.status, DecodeStatus::Record) << form;
  auto m = Playfield();
  if (d.status == DecodeStatus::Record) m->Replace(*AsOrFail<GameCommandUpdateMatrix>(*d.record).Matrixes.at(1));
  return m;
}

TEST(DeltaForm, ReferenceVectors) {
  std::ifstream in(BRIKAL_SOURCE_DIR "/tests/wire-delta-vectors.json");
  ASSERT_TRUE(in) << "wire-delta-vectors.json not found";
  const auto v = nlohmann::json::parse(in);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(v["encode"].empty());
  for (const auto& e : v["encode"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    const std::string line = e["line"];
    // The last character, the line feed, is cut before decoding; Encode has to put it back for the
    // texts to be equal.
    EXPECT_EQ(Roundtrip(std::string_view(line).substr(0, line.size() - 1)), line);
  }
  for (const auto& d : v["decode"]) {
    // The expected result is "fail", "skip" or the line Encode gives for what was read.
    SCOPED_TRACE(d["name"].get<std::string>());
    EXPECT_EQ(Roundtrip(d["input"].get<std::string>()), d["result"].get<std::string>());
  }
  ASSERT_FALSE(v["apply"].empty());
  for (const auto& a : v["apply"]) {
    SCOPED_TRACE(a["name"].get<std::string>());
    const std::string before = a["before"], after = a["after"];
    auto m = Holding(before);
    const Decoded d = Decode(a["line"].get<std::string>());
    ASSERT_EQ(d.status, DecodeStatus::Record);
    const auto& deltas = AsOrFail<GameCommandUpdateMatrix>(*d.record).Deltas;
    ASSERT_EQ(deltas.count(1), 1u);
    const bool taken = ApplyPlayfieldDelta(*m, *deltas.at(1));
    EXPECT_EQ(taken, after != "refused");
    // A refused change is compared with a second copy built from the same start, which shows that
    // nothing was half applied.
    EXPECT_EQ(PlayfieldJSON(*m), taken ? after : PlayfieldJSON(*Holding(before)));
  }
}

// Readers in step with a stream: each takes the lines of every pass into its copies.
struct Reader {
  std::map<int64_t, std::shared_ptr<mino::Matrix>> copies;
  int64_t wholes = 0, changes = 0;

  void Take(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      // The one extra is the line feed, which the limit does not count.
      ASSERT_LE(line.size(), kMaxLineLength + 1);
      ASSERT_EQ(Roundtrip(std::string_view(line).substr(0, line.size() - 1)), line);  // as Encode writes it
      const Decoded d = Decode(line);
      ASSERT_EQ(d.status, DecodeStatus::Record);
      const auto& u = AsOrFail<GameCommandUpdateMatrix>(*d.record);
      for (const auto& [id, m] : u.Matrixes) {
        // A fresh copy each time, so that nothing of an earlier playfield under this ID can hide a
        // member missing from the whole form.
        copies[id] = Playfield();
        copies[id]->Replace(*m);
        ++wholes;
      }
      for (const auto& [id, delta] : u.Deltas) {
        // A change is only of use on top of a whole one taken before. A failed ASSERT leaves Take
        // alone, not the test that called it.
        ASSERT_EQ(copies.count(id), 1u) << id;
        ASSERT_TRUE(ApplyPlayfieldDelta(*copies[id], *delta)) << id;
        ++changes;
      }
    }
  }
};

struct Sender {
  std::map<int64_t, std::shared_ptr<mino::Matrix>> fields;
  DeltaStream stream;

  std::vector<std::string> Pass() {
    stream.Begin();
    for (const auto& [id, m] : fields) {
      // Held across Add, which requires it, and released before Finish.
      mino::MatrixLock l(*m);
      stream.Add(id, m);
    }
    return stream.Finish();
  }
};

mino::Piece TPiece(int64_t x, int64_t y) {
  mino::Piece p;
  p.Position = {x, y};
  p.Cells = mino::Mino{{0, 0}, {1, 0}, {2, 0}, {1, 1}};
  p.Ghost = mino::BlockGhostMagenta;
  p.Solid = mino::BlockSolidMagenta;
  return p;
}

// Each step makes its edit, runs one pass and states exactly how many whole playfields and changes
// that pass carries, so a needless resend fails as surely as a lost change.
TEST(DeltaForm, ReadersInStepHoldWhatTheSenderHas) {
  Sender s;
  Reader r;
  // IDs whose order as text (1, 10, 2, 9) differs from their order as numbers, so that the line
  // check in Take also covers the order of keys.
  for (int64_t id : {1, 2, 9, 10}) s.fields[id] = Playfield();
  r.Take(s.Pass());
  EXPECT_EQ(r.wholes, 4);
  auto edit = [](const std::shared_ptr<mino::Matrix>& m, auto&& f) {
    mino::MatrixLock l(*m);
    f(*m);
    // Without this a new piece or name could go unseen, as Add returns early on an equal revision.
    ++m->Version;
  };
  const struct Step {
    const char* what;
    std::function<void(Sender&)> change;
    int64_t wholes, changes;  // what the pass carries
  } steps[] = {
      {"nothing changed: no line", [](Sender&) {}, 0, 0},
      {"a piece comes", [&](Sender& x) { edit(x.fields[1], [](mino::Matrix& m) { m.P = std::make_shared<mino::Piece>(TPiece(4, 20)); }); }, 0, 1},
      {"it moves and turns",
       [&](Sender& x) {
         // Two members changed in one pass still make one change for the player.
         edit(x.fields[1], [](mino::Matrix& m) {
           m.P->Position = {3, 17};
           m.P->Rotation = 1;
         });
       },
       0, 1},
      {"cells of two playfields",
       [&](Sender& x) {
         for (int64_t id : {2, 10}) {
           mino::MatrixLock l(*x.fields[id]);
           // Version is left alone here: writing cells has to show in the revision by itself.
           for (std::size_t i = 0; i < 9; ++i) x.fields[id]->M.Set(i, mino::BlockSolidBlue);
         }
       },
       0, 2},
      {"a line clear moves every row",
       [&](Sender& x) {
         mino::MatrixLock l(*x.fields[10]);
         // Blocks of 10 need two digits, which also takes the full form used for the comparison
         // off its one-digit path.
         for (std::size_t i = 0; i < 240; ++i) x.fields[10]->M.Set(i, static_cast<mino::Block>(i % 3 == 0 ? 10 : 0));
       },
       0, 1},
      {"name, totals, speed, out and the piece gone",
       [&](Sender& x) {
         edit(x.fields[9], [](mino::Matrix& m) {
           m.PlayerName = "nine";
           m.GarbageSent = 3;
           m.Speed = 40;
           m.GameOver = true;
         });
         edit(x.fields[1], [](mino::Matrix& m) { m.P = nullptr; });
       },
       0, 2},
      {"back to zero", [&](Sender& x) { edit(x.fields[9], [](mino::Matrix& m) { m.GarbageSent = 0; m.Speed = 0; }); }, 0, 1},
      {"a newcomer whole, a leaver forgotten",
       [&](Sender& x) {
         // The newcomer is the only entry of this pass. Nothing is sent about the leaver, and the
         // reader goes on holding its copy of 2.
         x.fields[11] = Playfield();
         x.fields.erase(2);
       },
       1, 0},
      {"the leaver back with a new playfield: whole", [&](Sender& x) { x.fields[2] = Playfield(); }, 1, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(s);
    const int64_t wholes = r.wholes, changes = r.changes;
    const auto lines = s.Pass();
    r.Take(lines);
    EXPECT_EQ(lines.empty(), step.wholes + step.changes == 0);
    EXPECT_EQ(r.wholes - wholes, step.wholes);
    EXPECT_EQ(r.changes - changes, step.changes);
    // Walks the sender's playfields only, so a copy left over from a player who has gone is not
    // compared.
    for (const auto& [id, m] : s.fields) {
      SCOPED_TRACE(id);
      ASSERT_EQ(r.copies.count(id), 1u);
      // What Replace takes, which is all a reader keeps of a copy: the form without "go".
      std::string want = PlayfieldJSON(*m), got = PlayfieldJSON(*r.copies[id]);
      // The erased 10 is the length of ,"go":true with its leading comma.
      if (auto at = want.find(",\"go\":true"); at != std::string::npos) want.erase(at, 10);
      EXPECT_EQ(got, want);
    }
  }
  // A reader that starts anew (a reset, a newcomer, an ask) is given every playfield whole.
  s.stream.Clear();
  Reader fresh;
  fresh.Take(s.Pass());
  // Five playfields by now: 1, 2, 9, 10 and 11. They come whole although none has changed since
  // the last pass.
  EXPECT_EQ(fresh.wholes, static_cast<int64_t>(s.fields.size()));
  EXPECT_EQ(fresh.changes, 0);
}

TEST(DeltaForm, AManyPlayerPassKeepsEachLineWithinTheLimit) {
  Sender s;
  for (int64_t id = 1; id <= 999; ++id) {
    s.fields[id] = Playfield();
    mino::MatrixLock l(*s.fields[id]);
    s.fields[id]->P = std::make_shared<mino::Piece>(TPiece(4, 20));
    // 200 cells take at least 400 characters a player, so 999 players come to over 399,600, which
    // is expected to need more than one line.
    for (std::size_t i = 0; i < 200; ++i) s.fields[id]->M.Set(i, mino::BlockSolidCyan);
  }
  Reader r;
  const auto first = s.Pass();
  EXPECT_GT(first.size(), 1u);
  r.Take(first);
  EXPECT_EQ(r.wholes, 999);
  for (auto& [id, m] : s.fields) {
    mino::MatrixLock l(*m);
    // Only Y differs, so each change is {"pp":{"X":4,"Y":19}}, 21 characters.
    m->P->Position.Y = 19;
    ++m->Version;
  }
  const auto moved = s.Pass();
  r.Take(moved);
  EXPECT_EQ(r.changes, 999);
  std::size_t bytes = 0, whole = 0;
  for (const auto& l : moved) bytes += l.size();
  for (const auto& l : first) whole += l.size();
  // Multiplying by ten asks that the second pass take less than a tenth of the first, envelopes
  // and keys included.
  EXPECT_LT(bytes * 10, whole);  // a moved piece is a small part of a playfield
}

}  // namespace
}  // namespace brikal::wire
