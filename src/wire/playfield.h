// A playfield on the wire: its JSON form written from a matrix, the text of it a sender keeps
// between passes, and the one-playfield line a player sends with every fall, read without a
// document tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mino/matrix.h"

namespace brikal::wire {

// Appends m's JSON form (caller holds m's lock).
void AppendPlayfield(const mino::Matrix& m, std::string& out) BRIKAL_REQUIRES(m.Capability());
// The same, under m's lock.
std::string PlayfieldJSON(const mino::Matrix& m);

// Appends a piece's object as the playfield's form writes it under "P".
void AppendPiece(const mino::Piece& p, std::string& out);

// The text one matrix was last written as, kept by its sender: the cells' part is copied from
// it while the matrix's cells are unchanged, and only the piece and the values after it are
// written again.
class KeptPlayfield {
 public:
  // Appends m's form as AppendPlayfield writes it, where kept is empty or the text the last
  // Append for this same matrix wrote (caller holds m's lock).
  void Append(const mino::Matrix& m, std::string_view kept, std::string& out) BRIKAL_REQUIRES(m.Capability());
  // Forgets the text: the next Append writes it all (for another matrix).
  void Forget() { end_ = 0; }

 private:
  uint64_t cells_ = 0;  // the cells' count of writes when their part was written
  std::size_t end_ = 0;  // that part's length from the text's start; 0: nothing kept
};

// A piece or none, its storage kept from line to line.
struct LinePiece {
  bool present = false;
  mino::Piece piece;
};

// A playfield as a player sends it with every fall: what Replace takes over from it. Kept
// and reused from line to line by its reader.
struct PlayfieldLine {
  std::vector<mino::Block> M;
  LinePiece P;
  std::string PlayerName;
  mino::MatrixType Type = mino::MatrixStandard;  // read, not taken over
  int64_t Combo = 0;                             // read, not taken over
  int64_t LinesCleared = 0;
  int64_t GarbageSent = 0;
  int64_t GarbageReceived = 0;
  int64_t Speed = 0;
  bool GameOver = false;

  mino::MatrixUpdate Update() const {
    return {M, P.present ? &P.piece : nullptr, PlayerName, GarbageSent, GarbageReceived, Speed, GameOver, nullptr,
            LinesCleared};
  }
};

// Reads an UpdateMatrix line holding one playfield straight from its bytes, without a
// document tree or records, when it is in the form Encode writes: no white space, keys
// spelt as written and each at most once, integers of at most 18 digits, texts of printable
// ASCII without escapes, no other keys. True when it was, with out holding the playfield:
// Decode accepts such a line, and Replace takes the same from either. False for every other
// line, which is for Decode to judge (out is then left in no particular state).
bool ReadPlayfieldLine(std::string_view line, PlayfieldLine& out);

}  // namespace brikal::wire
