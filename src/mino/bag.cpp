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
  b->original_ = std::move(minos);
  b->width_ = width;
  MutexLock lock(b->mu_);
  b->minoRandomizer_.seed(static_cast<uint64_t>(seed));
  b->garbageRandomizer_.seed(static_cast<uint64_t>(seed));
  b->i_ = 0;
  b->shuffleL();
  return b;
}

void Bag::shuffleL() {
  minos_ = original_;
  for (std::size_t k = minos_.size(); k-- > 1;) {
    const std::size_t j = UniformBelow(minoRandomizer_, k + 1);
    std::swap(minos_[k], minos_[j]);
  }
}

Mino Bag::Take() {
  MutexLock lock(mu_);
  if (minos_.empty()) return {};
  Mino m = minos_[i_];
  if (i_ + 1 >= minos_.size()) {
    shuffleL();
    i_ = 0;
  } else {
    ++i_;
  }
  return m;
}

Mino Bag::Next() {
  MutexLock lock(mu_);
  if (minos_.empty()) return {};
  return minos_[i_];
}

int64_t Bag::GarbageHole() {
  MutexLock lock(mu_);
  if (width_ <= 0) return 0;
  return static_cast<int64_t>(UniformBelow(garbageRandomizer_, static_cast<uint64_t>(width_)));
}

}  // namespace brikal::mino
