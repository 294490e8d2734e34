// Bag: a player's seeded randomizer. Deals every shape once per cycle in shuffled order and
// draws the hole columns of garbage lines from a second generator with the same seed.
//
// Both generators are std::mt19937_64 seeded with the seed's 64-bit pattern; integers in
// [0, n) are drawn with Lemire's multiply-and-reject method, so every build deals the same.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "mino/mino.h"

namespace brikal::mino {

// A uniform integer in [0, n) from g; 0 when n <= 1.
uint64_t UniformBelow(std::mt19937_64& g, uint64_t n);

class Bag {
 public:
  std::vector<Mino> Minos;     // this cycle's order
  std::vector<Mino> Original;  // generation order, never reordered

  // The next shape, dealt. An empty bag gives an empty mino.
  Mino Take();
  // The shape the following Take returns, not dealt.
  Mino Next();
  // A hole column in [0, width); 0 when width <= 0.
  int64_t GarbageHole();

  std::mt19937_64 minoRandomizer;
  std::mt19937_64 garbageRandomizer;
  std::size_t i = 0;
  int64_t width = 0;
  std::mutex mu;

  void shuffle();  // lock held
};

std::shared_ptr<Bag> NewBag(int64_t seed, std::vector<Mino> minos, int64_t width);

}  // namespace brikal::mino
