// Generate: every one-sided polyomino of a rank, grown cell by cell from the rank below.
#include <set>
#include <string>

#include "mino/mino.h"

namespace brikal::mino {

Result<std::vector<Mino>> Generate(int rank) {
  if (rank < 0) return Error{"invalid rank"};
  if (rank == 0) return std::vector<Mino>{};
  if (rank == 1) return std::vector<Mino>{Mino{{0, 0}}};
  auto smaller = Generate(rank - 1);
  if (!smaller.ok()) return smaller.error();
  std::vector<Mino> out;
  std::set<std::string> seen;
  for (const Mino& m : smaller.value()) {
    for (const Mino& candidate : m.newMinos()) {
      Mino canonical = candidate.Canonical();
      if (seen.insert(canonical.String()).second) out.push_back(std::move(canonical));
    }
  }
  return out;
}

}  // namespace brikal::mino
