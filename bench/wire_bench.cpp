// Wire codec speed: an UpdateMatrix holding 1 and 8 playfields, written and read by the codec
// and, as a baseline in the same run, by nlohmann-json (build+dump, parse+extract); a server
// receiving one playfield either way; a pass encoding a playfield whose piece alone moved.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "wire/codec.h"
#include "wire/playfield.h"
#include "mino/matrix.h"
#include "mino/mino.h"

namespace brikal::game {
namespace {

using nlohmann::json;

// A mid-game playfield: a few rows of garbage and settled pieces, a falling piece, a name.
std::shared_ptr<mino::Matrix> Playfield(int64_t id) {
  auto m = mino::NewMatrix(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  for (int64_t y = 0; y < 6; ++y) {
    for (int64_t x = 0; x < 10; ++x) {
      // Rows lie one after another, ten cells each, so the fill covers indices 0 to 59. A cell
      // stays as it was where x + y + id divides by 7. With id 1, cell (3, 3) is skipped, while
      // (4, 5) gives 10 % 7 = 3 and takes 1 + 20 % 15 = 6. The 1 + keeps the written values in 1
      // to 15.
      if ((x + y + id) % 7 != 0) m->M[static_cast<std::size_t>(y * 10 + x)] = static_cast<mino::Block>(1 + (x * y) % 15);
    }
  }
  const auto shapes = mino::Generate(4).value();
  // The remainder keeps the index inside the shape list whatever the id, so successive ids take
  // successive shapes and wrap round.
  m->P = mino::NewPiece(shapes[static_cast<std::size_t>(id) % shapes.size()], {4, 17});
  m->PlayerName = "player " + std::to_string(id);
  m->GarbageSent = 3;
  m->Speed = 42;
  return m;
}

// Ids run from 1 to n and serve both as map key and as seed for the cells. Ids 1 and 8 leave the
// same holes, being 7 apart, but differ in player name.
std::shared_ptr<wire::GameCommandUpdateMatrix> Update(int n) {
  auto c = std::make_shared<wire::GameCommandUpdateMatrix>();
  for (int i = 1; i <= n; ++i) c->Matrixes[i] = Playfield(i);
  return c;
}

json PointJSON(const mino::Point& p) { return json{{"X", p.X}, {"Y", p.Y}}; }

// Builds the tree by hand with the short keys that NlohmannDecode looks up. Zero, empty and false
// values are left out, and the reader puts its defaults back in their place.
json MatrixJSON(mino::Matrix& m) {
  // Held until the return, so cells, piece and counters come from one state of the playfield.
  mino::MatrixLock lock(m);
  json j = json::object();
  j["M"] = m.M;
  if (m.P) {
    json p = json::object();
    p["pp"] = PointJSON(m.P->Position);
    json cells = json::array();
    for (const auto& c : m.P->Cells) cells.push_back(PointJSON(c));
    p["pm"] = std::move(cells);
    if (m.P->Ghost) p["pg"] = m.P->Ghost;
    if (m.P->Solid) p["ps"] = m.P->Solid;
    if (m.P->Rotation) p["pr"] = m.P->Rotation;
    j["P"] = std::move(p);
  } else {
    // The key is written even without a piece: NlohmannDecode fetches it with at(), which throws
    // when a key is absent, and then tests for null.
    j["P"] = nullptr;
  }
  if (!m.PlayerName.empty()) j["pn"] = m.PlayerName;
  if (m.GarbageSent) j["gs"] = m.GarbageSent;
  if (m.GarbageReceived) j["gr"] = m.GarbageReceived;
  if (m.Speed) j["sp"] = m.Speed;
  if (m.GameOver) j["go"] = true;
  return j;
}

std::string NlohmannEncode(const wire::GameCommandUpdateMatrix& c) {
  json ms = json::object();
  // JSON object keys are strings, so the integer id is turned into text here and back with stoll
  // in NlohmannDecode.
  for (const auto& [id, m] : c.Matrixes) ms[std::to_string(id)] = MatrixJSON(*m);
  json data = json::object();
  data["m"] = std::move(ms);
  json env = json{{"cmd", 12}, {"Data", std::move(data)}};
  return env.dump() + "\n";
}

// Needs no trimming of the line end, which the parser skips as whitespace. at() throws for a
// missing required key, while value() supplies the default for a field the writer omitted.
std::size_t NlohmannDecode(const std::string& line) {
  const json env = json::parse(line);
  wire::GameCommandUpdateMatrix c;
  for (const auto& [key, v] : env.at("Data").at("m").items()) {
    auto m = std::make_shared<mino::Matrix>();
    std::vector<mino::Block> cells;
    for (const auto& b : v.at("M")) cells.push_back(static_cast<mino::Block>(b.get<int64_t>()));
    m->M.Assign(cells);
    if (const auto& p = v.at("P"); !p.is_null()) {
      m->P = std::make_shared<mino::Piece>();
      m->P->Position = {p.at("pp").at("X").get<int64_t>(), p.at("pp").at("Y").get<int64_t>()};
      for (const auto& cell : p.at("pm")) m->P->Cells.push_back({cell.at("X").get<int64_t>(), cell.at("Y").get<int64_t>()});
      m->P->Ghost = static_cast<mino::Block>(p.value("pg", int64_t{0}));
      m->P->Solid = static_cast<mino::Block>(p.value("ps", int64_t{0}));
      m->P->Rotation = p.value("pr", int64_t{0});
    }
    m->PlayerName = v.value("pn", std::string());
    m->GarbageSent = v.value("gs", int64_t{0});
    m->GarbageReceived = v.value("gr", int64_t{0});
    m->Speed = v.value("sp", int64_t{0});
    m->GameOver = v.value("go", false);
    c.Matrixes[std::stoll(key)] = std::move(m);
  }
  // The count depends on the filled map and gives the caller a result to pass to DoNotOptimize.
  return c.Matrixes.size();
}

void BM_Encode(benchmark::State& state) {
  const auto c = Update(static_cast<int>(state.range(0)));
  std::string line;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later passes can reuse the buffer; NlohmannEncode returns a
    // new string each time.
    line.clear();
    wire::Encode(*c, line);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_NlohmannEncode(benchmark::State& state) {
  const auto c = Update(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string line = NlohmannEncode(*c);
    size = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_Decode(benchmark::State& state) {
  const std::string line = wire::Encode(*Update(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // The view drops the final line end without copying the text.
    wire::Decoded d = wire::Decode(std::string_view(line).substr(0, line.size() - 1));
    if (d.status != wire::DecodeStatus::Record) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.record.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_NlohmannDecode(benchmark::State& state) {
  const std::string line = wire::Encode(*Update(static_cast<int>(state.range(0))));
  // The baseline orders keys its own way; the content must be the same.
  if (json::parse(NlohmannEncode(*Update(static_cast<int>(state.range(0))))) != json::parse(line)) {
    // Called before the loop, this makes the loop run no passes, so a mismatch yields an error
    // instead of a timing.
    state.SkipWithError("baseline line differs");
  }
  for (auto _ : state) benchmark::DoNotOptimize(NlohmannDecode(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// A server taking a player's playfield line into its copy of that playfield: decoded into
// records and replaced (arg 0), or read straight from the bytes (arg 1).
void BM_ReceivePlayfield(benchmark::State& state) {
  wire::GameCommandUpdateMatrix u;
  u.Matrixes[0] = Playfield(1);
  std::string line = wire::Encode(u);
  line.pop_back();
  // Outlives the passes, so from the second one on it is handed the same content it took the time
  // before.
  mino::Matrix mine(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  wire::PlayfieldLine copy;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      wire::Decoded d = wire::Decode(line);
      const auto* got = d.status == wire::DecodeStatus::Record
                            ? wire::As<wire::GameCommandUpdateMatrix>(*d.record)
                            : nullptr;
      if (!got) {
        state.SkipWithError("decode failed");
        // SkipWithError does not leave the loop by itself.
        break;
      }
      for (const auto& [id, m] : got->Matrixes) mine.Replace(*m);
    } else {
      if (!wire::ReadPlayfieldLine(line, copy)) {
        state.SkipWithError("not read");
        break;
      }
      mine.Replace(copy.Update());
    }
    benchmark::DoNotOptimize(mine.Version);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// One playfield's JSON form alone.
void BM_AppendPlayfield(benchmark::State& state) {
  const auto m = Playfield(1);
  std::string out;
  for (auto _ : state) {
    out.clear();
    // Taken inside the loop, so the cost of locking is part of the measured time.
    mino::MatrixLock lock(*m);
    wire::AppendPlayfield(*m, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// A pass encoding a playfield whose piece moved and whose cells did not: all of it again
// (arg 0), or the piece and values after the kept cells (arg 1).
void BM_EncodeMovedPiece(benchmark::State& state) {
  const auto m = Playfield(1);
  std::string text, last;
  wire::KeptPlayfield kept;
  int64_t x = 0;
  for (auto _ : state) {
    mino::MatrixLock lock(*m);
    // X goes 3, 4, 5, 2 and round again: it changes on each pass yet stays one digit, so the move
    // does not alter the text's length.
    m->P->Position.X = 2 + (++x % 4);
    // The position is written directly, so the version is raised by hand to mark the change.
    ++m->Version;
    if (state.range(0) == 0) {
      text.clear();
      wire::AppendPlayfield(*m, text);
    } else {
      // The previous pass's text becomes last without a copy, and the older buffer is cleared for
      // the new text. On the first pass last is empty.
      last.swap(text);
      text.clear();
      kept.Append(*m, last, text);
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_AppendPlayfield);
// Codec and baseline get the same counts, 1 and 8 playfields, so their figures can be compared
// pair by pair.
BENCHMARK(BM_Encode)->Arg(1)->Arg(8);
BENCHMARK(BM_NlohmannEncode)->Arg(1)->Arg(8);
BENCHMARK(BM_Decode)->Arg(1)->Arg(8);
BENCHMARK(BM_NlohmannDecode)->Arg(1)->Arg(8);
BENCHMARK(BM_ReceivePlayfield)->Arg(0)->Arg(1);
BENCHMARK(BM_EncodeMovedPiece)->Arg(0)->Arg(1);

}  // namespace
}  // namespace brikal::game

BENCHMARK_MAIN();
