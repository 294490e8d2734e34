// The delta form of the distribution pass (docs/wire-delta.md): for a reader that asked for it,
// each pass carries of a playfield only what changed since the last pass it was sent. Here:
// one playfield's change as a record and its text, the sender's record of what its readers
// hold (the stream a pass advances), and a reader's way of taking a change into its copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mino/matrix.h"
#include "wire/playfield.h"

namespace brikal::wire {

// The version a join request sets ("v") to ask for the delta form; the acknowledgement of a
// server that speaks it carries it back.
inline constexpr int64_t kDeltaVersion = 2;

// What changed in one playfield: every member present changed to the value it holds, every
// absent one is as it was. Cells come whole (M) or as the changed ones (C); the piece whole
// (P: a piece or none) or as its changed members, never both.
struct PlayfieldDelta {
  std::optional<std::vector<mino::Block>> M;           // "M"
  std::vector<std::pair<int64_t, mino::Block>> C;      // "c": index and block, indices rising
  std::optional<LinePiece> P;                          // "P"
  std::optional<mino::Point> Position;                 // "pp"
  std::optional<mino::Mino> Cells;                     // "pm"
  std::optional<int64_t> Ghost, Solid, Rotation;       // "pg", "ps", "pr"
  std::optional<std::string> PlayerName;               // "pn"
  std::optional<int64_t> Type, Combo, LinesCleared;    // "ty", "mc", "lc"
  std::optional<int64_t> GarbageSent, GarbageReceived; // "gs", "gr"
  std::optional<int64_t> Speed;                        // "sp"
  std::optional<bool> GameOver;                        // "go"

  bool Empty() const {
    return !M && C.empty() && !P && !Position && !Cells && !Ghost && !Solid && !Rotation && !PlayerName && !Type &&
           !Combo && !LinesCleared && !GarbageSent && !GarbageReceived && !Speed && !GameOver;
  }
};

// Appends d's JSON object: its members in the order above, zeros written too.
void AppendPlayfieldDelta(const PlayfieldDelta& d, std::string& out);

// Takes d into m, the copy of a playfield the reader holds, as Replace takes a whole one (the
// cells, piece, name, garbage totals and speed; a finished copy takes only a finished one).
// False, with m unchanged, when d cannot follow from m: piece members with no piece, or a
// cell outside the grid. The caller holds no lock of m.
bool ApplyPlayfieldDelta(mino::Matrix& m, const PlayfieldDelta& d);

// What the readers of the delta form hold of a game's playfields, and the lines of a pass that
// bring them up to date: a playfield new to them goes whole ("m"), a changed one as its change
// ("d"), an unchanged one not at all. Each line stays within the line limit.
class DeltaStream {
 public:
  DeltaStream();
  ~DeltaStream();
  DeltaStream(const DeltaStream&) = delete;
  DeltaStream& operator=(const DeltaStream&) = delete;

  // Begins a pass. Without write the readers are taken to hold the playfields as they are and
  // no text is made (nobody reads this pass).
  void Begin(bool write = true);
  // Adds player id's playfield to the pass (caller holds m's lock); each player once a pass.
  void Add(int64_t id, const std::shared_ptr<mino::Matrix>& m) BRIKAL_REQUIRES(m->Capability());
  // Ends the pass: the players not added are forgotten, and the lines are given, final line
  // feeds included (none when nothing changed).
  std::vector<std::string> Finish();
  // The readers hold nothing: the next pass gives every playfield whole.
  void Clear();

 private:
  struct Sent;
  struct Entry {
    int64_t id;
    bool whole;
    std::size_t at, size;  // in text_
  };
  std::map<int64_t, std::unique_ptr<Sent>> sent_;
  std::vector<Entry> entries_;
  std::string text_;
  uint64_t pass_ = 0;
  bool write_ = true;
};

}  // namespace brikal::wire
