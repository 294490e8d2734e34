// Received playfields: the input is a wire line. Every matrix of a decoded UpdateMatrix is put
// into a real 10 x (20 + 4) playfield with Replace, as both ends do with a peer's copy, and the
// playfield is then drawn: pieces over the cells, text rendering and the JSON form, which must read back.
// A line that the server's tree-less reader takes must give the same playfield.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "client/drawn_cells.h"
#include "fuzz_check.h"
#include "mino/test_util.h"
#include "wire/codec.h"
#include "wire/command.h"
#include "mino/matrix.h"

using namespace brikal;
using namespace brikal::wire;

namespace {

constexpr int64_t kW = 10, kH = 20, kB = 4;

void CheckDrawn(mino::Matrix& field) {
  FUZZ_CHECK(field.W == kW && field.H == kH && field.B == kB, "Replace keeps the sizes");
  FUZZ_CHECK(field.M.size() == static_cast<std::size_t>(kW * (kH + kB)), "Replace keeps the cell count");
  // The client's drawing of the pieces over the cells stays inside the grid.
  client::DrawnCells drawn;
  {
    mino::MatrixLock lock(field);
    drawn.From(field);
    for (int64_t i = 0; i < kW * (kH + kB); ++i) {
      if (field.M[static_cast<std::size_t>(i)] == mino::BlockNone) continue;
      FUZZ_CHECK(drawn.At(i % kW, i / kW) != mino::BlockNone, "a settled cell stays drawn");
    }
  }

  const std::string text = mino::testing::Text(field);
  FUZZ_CHECK(utf8::Valid(text), "the rendering is valid UTF-8");
  std::size_t rows = 1, runes = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (utf8::Next(text, i) == U'\n') ++rows; else ++runes;
  }
  FUZZ_CHECK(rows == kH && runes == kW * kH, "the rendering shows the visible grid");

  // The JSON form is what a server relays: it must decode as a matrix again.
  std::string line = "{\"cmd\":12,\"Data\":{\"m\":{\"1\":";
  line += wire::PlayfieldJSON(field);
  line += "}}}";
  wire::Decoded d = wire::Decode(line);
  FUZZ_CHECK(d.status == wire::DecodeStatus::Record, d.error.c_str());
  const auto* back = wire::As<wire::GameCommandUpdateMatrix>(*d.record);
  FUZZ_CHECK(back && back->Matrixes.size() == 1, "one matrix reads back");
  FUZZ_CHECK(back->Matrixes.begin()->second->M == field.M, "the cells read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (line.size() > wire::kMaxLineLength) return 0;
  wire::Decoded d = wire::Decode(line);
  const auto* update = d.status == wire::DecodeStatus::Record ? wire::As<wire::GameCommandUpdateMatrix>(*d.record)
                                                              : nullptr;
  // A line the server reads without a tree must decode, to the same playfield.
  static wire::PlayfieldLine copy;
  if (wire::ReadPlayfieldLine(line, copy)) {
    FUZZ_CHECK(update && update->Matrixes.size() == 1 && update->Matrixes.begin()->second,
               "a line read without a tree decodes to one playfield");
    mino::Matrix viaTree(kW, kH, kB, nullptr, nullptr, mino::MatrixStandard);
    mino::Matrix viaLine(kW, kH, kB, nullptr, nullptr, mino::MatrixStandard);
    viaTree.Replace(*update->Matrixes.begin()->second);
    viaLine.Replace(copy.Update());
    std::string tree, read;
    tree = wire::PlayfieldJSON(viaTree);
    read = wire::PlayfieldJSON(viaLine);
    FUZZ_CHECK(tree == read, "both readings give the same playfield");
  }
  if (!update) return 0;
  // One playfield takes every copy in turn (a peer's copy replaces the last one); a fresh one
  // takes each copy alone.
  mino::Matrix kept(kW, kH, kB, nullptr, nullptr, mino::MatrixStandard);
  for (const auto& [id, received] : update->Matrixes) {
    if (!received) continue;
    mino::Matrix fresh(kW, kH, kB, nullptr, nullptr, mino::MatrixStandard);
    fresh.Replace(*received);
    CheckDrawn(fresh);
    kept.Replace(*received);
    CheckDrawn(kept);
  }
  return 0;
}
