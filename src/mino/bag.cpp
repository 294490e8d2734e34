// The bag randomizer: Fisher-Yates shuffles per cycle and garbage hole draws, each from its
// own generator so piece and hole sequences never influence each other.
#include "mino/bag.h"

namespace brikal::mino {

namespace {
__extension__ typedef unsigned __int128 u128;
}  // namespace

uint64_t UniformBelow(std::mt19937_64& g, uint64_t n) {
  if (n <= 1) return 0;
  // Lemire: the high word of x * n is uniform in [0, n) once the biased low words are rejected.
  u128 m = static_cast<u128>(g()) * n;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < n) {
    const uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<u128>(g()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

std::shared_ptr<Bag> NewBag(int64_t seed, std::vector<Mino> minos, int64_t width) {
  auto b = std::make_shared<Bag>();
  b->minoRandomizer.seed(static_cast<uint64_t>(seed));
  b->garbageRandomizer.seed(static_cast<uint64_t>(seed));
  b->Original = std::move(minos);
  b->width = width;
  b->i = 0;
  b->shuffle();
  return b;
}

void Bag::shuffle() {
  Minos = Original;
  for (std::size_t k = Minos.size(); k-- > 1;) {
    const std::size_t j = UniformBelow(minoRandomizer, k + 1);
    std::swap(Minos[k], Minos[j]);
  }
}

Mino Bag::Take() {
  std::lock_guard lock(mu);
  if (Minos.empty()) return {};
  Mino m = Minos[i];
  if (i + 1 >= Minos.size()) {
    shuffle();
    i = 0;
  } else {
    ++i;
  }
  return m;
}

Mino Bag::Next() {
  std::lock_guard lock(mu);
  if (Minos.empty()) return {};
  return Minos[i];
}

int64_t Bag::GarbageHole() {
  std::lock_guard lock(mu);
  if (width <= 0) return 0;
  return static_cast<int64_t>(UniformBelow(garbageRandomizer, static_cast<uint64_t>(width)));
}

}  // namespace brikal::mino
