// The wire form of a playfield and of its piece, as one list of members each: key, member and
// when it is left out, in the order they are written. The writer, the tree reader (codec.cpp)
// and the fast reader (playfield.cpp) all walk these lists, so they cannot disagree on a key,
// its place or its presence. Internal to wire/.
//
// A visitor offers, for a key and a member: Cells (always written), Piece (always; null for
// none), Point (always), Points (left out when empty), Int, Text and Bool (left out when zero,
// empty or false).
#pragma once

#include "base/mutex.h"

namespace brikal::wire::form {

template <typename Piece, typename V>
void VisitPiece(Piece& p, V&& v) {
  v.Point("pp", p.Position);
  v.Points("pm", p.Cells);
  v.Int("pg", p.Ghost);
  v.Int("ps", p.Solid);
  v.Int("pr", p.Rotation);
}

// A matrix is visited under its lock (every caller holds it: the writer's appendForm and the
// tree reader are annotated so); the analysis cannot name the lock of a generic field.
template <typename Field, typename V>
void VisitPlayfield(Field& f, V&& v) BRIKAL_NO_THREAD_SAFETY_ANALYSIS {
  v.Cells("M", f.M);
  v.Piece("P", f.P);
  v.Text("pn", f.PlayerName);
  v.Int("ty", f.Type);
  v.Int("mc", f.Combo);
  v.Int("lc", f.LinesCleared);
  v.Int("gs", f.GarbageSent);
  v.Int("gr", f.GarbageReceived);
  v.Int("sp", f.Speed);
  v.Bool("go", f.GameOver);
}

}  // namespace brikal::wire::form
