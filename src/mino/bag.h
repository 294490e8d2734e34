// Bag: a player's seeded randomizer. Deals every shape once per cycle in shuffled order and
// draws the hole columns of garbage lines from a second generator with the same seed.
//
// Both generators are std::mt19937_64 seeded with the seed's 64-bit pattern; integers in
// [0, n) are drawn with Lemire's multiply-and-reject method, so every build deals the same.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "base/mutex.h"
#include "mino/mino.h"

namespace brikal::mino {

// A uniform integer in [0, n) from g; 0 when n <= 1.
uint64_t UniformBelow(std::mt19937_64& g, uint64_t n);

// Shared by a matrix and the screens that preview its next piece: the dealing state is
// guarded by the bag's own lock, taken after the matrix's.
class Bag {
 public:
  // The next shape, dealt. An empty bag gives an empty mino.
  Mino Take() BRIKAL_EXCLUDES(mu_);
  // The shape the following Take returns, not dealt.
  Mino Next() BRIKAL_EXCLUDES(mu_);
  // A hole column in [0, width); 0 when width <= 0.
  int64_t GarbageHole() BRIKAL_EXCLUDES(mu_);

 private:
  friend std::shared_ptr<Bag> NewBag(int64_t seed, std::vector<Mino> minos, int64_t width);
  void shuffleL() BRIKAL_REQUIRES(mu_);

  mutable Mutex mu_;
  std::vector<Mino> original_;  // generation order, never reordered; set before sharing
  int64_t width_ = 0;           // set before the bag is shared
  std::vector<Mino> minos_ BRIKAL_GUARDED_BY(mu_);  // this cycle's order
  std::mt19937_64 minoRandomizer_ BRIKAL_GUARDED_BY(mu_);
  std::mt19937_64 garbageRandomizer_ BRIKAL_GUARDED_BY(mu_);
  std::size_t i_ BRIKAL_GUARDED_BY(mu_) = 0;
};

std::shared_ptr<Bag> NewBag(int64_t seed, std::vector<Mino> minos, int64_t width);

}  // namespace brikal::mino
