// Wire lines: one command is one JSON envelope {"cmd":code,"Data":{...}} ending in a line feed.
// Writing is hand-made and appends to a caller's buffer; reading is strict about types and
// lenient about key case and unknown keys.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "mino/matrix.h"
#include "wire/command.h"
#include "wire/playfield.h"  // the playfield lines read without a tree

namespace brikal::wire {

// Longest line a reader accepts, line feed not counted.
inline constexpr std::size_t kMaxLineLength = 64 * 1024;

// Appends the command's line, final line feed included. Matrixes are encoded under their
// own locks, so the line shows them as they are now.
void Encode(const GameCommandInterface& command, std::string& out);
std::string Encode(const GameCommandInterface& command);
// The record's JSON object alone, as a line's "Data" holds it (for log lines).
std::string EncodeData(const GameCommandInterface& command);

// A line encoded ahead of time, so that one encoding serves many recipients: Encode appends
// Line as it stands. Its Command() is CommandUnknown, so no As<T> ever takes it for the kind
// of record it was made from; Code tells that kind.
struct GameCommandEncoded final : GameCommandInterface {
  GameCommandEncoded(wire::Command code, std::string line) : Code(code), Line(std::move(line)) {}
  wire::Command Command() const override { return CommandUnknown; }
  int64_t Source() const override { return 0; }
  void SetSource(int64_t) override {}

  const wire::Command Code;
  const std::string Line;  // one whole line, final line feed included
};

// Writes an UpdateMatrix line from the server (no source) into out, each playfield's text
// appended by the caller after its Key: the line Encode gives for the record whose playfields
// encode to those texts ("null" for a missing one). Keys come in the order Order gives (map
// keys are ordered as text).
class UpdateMatrixLine {
 public:
  static void Order(std::vector<int64_t>& ids);

  explicit UpdateMatrixLine(std::string& out);
  void Key(int64_t id);
  // Ends the line, final line feed included; nothing is written after it.
  void Finish();

 private:
  std::string& out_;
  bool keys_ = false;
};

// Appends the line Encode gives for a Pong with this message, without building the record:
// a connection answers every ping so.
void EncodePong(std::string_view message, std::string& out);

enum class DecodeStatus {
  Fail,    // not an envelope, or the data does not fit the record: the connection closes
  Skip,    // a code without a record: logged and skipped, the connection stays open
  Record,  // record holds the command, its SourcePlayer as the peer wrote it
};

struct Decoded {
  DecodeStatus status = DecodeStatus::Fail;
  Command code = CommandUnknown;                 // set for Skip and Record
  std::unique_ptr<GameCommandInterface> record;  // set for Record
  std::string error;                             // why, for Fail
};

// Decodes one line (without its line feed; a final carriage return is dropped). Thread-safe.
Decoded Decode(std::string_view line);

// The same in two steps: the envelope, then its data into an empty record of the code's kind.
Result<GameCommandTransport> DecodeTransport(std::string_view line);
Status DecodeData(std::string_view data, GameCommandInterface& record);

}  // namespace brikal::wire
