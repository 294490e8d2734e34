// Cells: narrow storage with a wide escape.
#include "mino/cells.h"

#include <algorithm>

namespace brikal::mino {

// Needs a list that holds cells, since an empty wide_ is what marks the narrow form everywhere
// else. Swapping with a temporary gives back the byte storage, which clear would keep. The cells
// read the same afterwards, so counting the write is left to the caller.
void Cells::widen() {
  wide_.resize(narrow_.size());
  std::transform(narrow_.begin(), narrow_.end(), wide_.begin(), [](int8_t b) { return static_cast<mino::Block>(b); });
  std::vector<int8_t>().swap(narrow_);
}

Cells& Cells::operator=(const Cells& other) {
  Assign(other);
  return *this;
}

Cells& Cells::operator=(Cells&& other) noexcept {
  if (this == &other) return *this;
  // Both counts are settled before the vectors move, because the comparison and the emptiness test
  // need the old cells. The target goes on from its own count instead of taking other's, which
  // could be lower.
  if (!(*this == other)) ++writes_;
  if (!other.empty()) ++other.writes_;
  narrow_ = std::move(other.narrow_);
  wide_ = std::move(other.wide_);
  other.narrow_.clear();
  other.wide_.clear();
  return *this;
}

void Cells::Set(std::size_t i, mino::Block b) {
  if (get(i) == b) return;
  ++writes_;
  // Widening keeps the other cells. The list then stays wide even after its last wide value is
  // overwritten, until assign or Assign rebuilds it.
  if (wide_.empty() && !Narrow(b)) widen();
  if (wide_.empty()) {
    narrow_[i] = static_cast<int8_t>(b);
  } else {
    wide_[i] = b;
  }
}

void Cells::assign(std::size_t n, mino::Block b) {
  if (size() == n && std::all_of(begin(), end(), [b](mino::Block c) { return c == b; })) return;
  ++writes_;
  if (Narrow(b)) {
    std::vector<mino::Block>().swap(wide_);
    narrow_.assign(n, static_cast<int8_t>(b));
  } else {
    std::vector<int8_t>().swap(narrow_);
    wide_.assign(n, b);
  }
}

bool Cells::Assign(std::span<const mino::Block> other) {
  if (wide_.empty() && narrow_.size() == other.size()) {
    // The common case, narrow cells taking narrow ones, mostly the same: integer loops
    // without branches, which the compiler turns into vector code. A value fits a byte when
    // it plus 128 is below 256 (in unsigned arithmetic, which wraps).
    uint64_t diff = 0, outside = 0;
    // For 128, (128 + 128) >> 8 is 1, so it is outside; -128 plus 128 wraps to 0 and fits; -129
    // plus 128 wraps to the largest number and is outside.
    for (std::size_t i = 0; i < other.size(); ++i) {
      const auto v = static_cast<uint64_t>(other[i]);
      diff |= v ^ static_cast<uint64_t>(static_cast<int64_t>(narrow_[i]));
      outside |= (v + 128) >> 8;
    }
    if (diff == 0) return false;
    ++writes_;
    // With a value outside a byte, control falls through to the general path below, the write
    // being counted already.
    if (outside == 0) {
      for (std::size_t i = 0; i < other.size(); ++i) narrow_[i] = static_cast<int8_t>(other[i]);
      return true;
    }
  } else if (*this == other) {
    return false;
  } else {
    ++writes_;
  }
  // An empty other passes this test too, so a list that becomes empty is always left in the narrow
  // form.
  if (std::all_of(other.begin(), other.end(), Narrow)) {
    std::vector<mino::Block>().swap(wide_);
    narrow_.resize(other.size());
    std::transform(other.begin(), other.end(), narrow_.begin(), [](mino::Block b) { return static_cast<int8_t>(b); });
  } else {
    std::vector<int8_t>().swap(narrow_);
    wide_.assign(other.begin(), other.end());
  }
  return true;
}

bool Cells::Assign(const Cells& other) {
  if (*this == other) return false;
  narrow_ = other.narrow_;
  wide_ = other.wide_;
  ++writes_;
  return true;
}

void Cells::CopyWithin(std::size_t first, std::size_t last, std::size_t dest) {
  if (first == dest || first >= last) return;
  const auto n = static_cast<std::ptrdiff_t>(last - first);
  const auto f = static_cast<std::ptrdiff_t>(first), d = static_cast<std::ptrdiff_t>(dest);
  // Copying identical cells must not move the count. The ranges may overlap, so they are compared
  // before the copy overwrites anything.
  const bool same = wide_.empty() ? std::equal(narrow_.begin() + f, narrow_.begin() + f + n, narrow_.begin() + d)
                                  : std::equal(wide_.begin() + f, wide_.begin() + f + n, wide_.begin() + d);
  if (same) return;
  ++writes_;
  if (wide_.empty()) {
    std::copy(narrow_.begin() + first, narrow_.begin() + last, narrow_.begin() + dest);
  } else {
    std::copy(wide_.begin() + first, wide_.begin() + last, wide_.begin() + dest);
  }
}

bool operator==(const Cells& a, const Cells& b) {
  if (a.wide_.empty() && b.wide_.empty()) return a.narrow_ == b.narrow_;
  // A list stays wide once widened, so equal lists may differ in form.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const Cells& a, std::span<const mino::Block> b) {
  // The size test has to come first: the comparisons below read a's storage over b's length
  // without a bound of their own.
  if (a.size() != b.size()) return false;
  if (!a.wide_.empty()) return std::equal(b.begin(), b.end(), a.wide_.begin());
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != a.narrow_[i]) return false;
  }
  return true;
}

}  // namespace brikal::mino
