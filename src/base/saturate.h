// Saturating integer arithmetic for numbers that come from peers: never signed overflow.
#pragma once

#include <cstdint>
#include <limits>

namespace brikal {

// The compiler builtins detect overflow without performing it, and the operands' signs then choose
// the limit. A sum overflows only when both signs agree, so b alone gives the direction.
inline int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

inline int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  // Subtracting a negative b can only overflow upwards: max - (-1) gives max.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

inline int64_t SatMul(int64_t a, int64_t b) {
  int64_t r;
  // A zero operand cannot overflow, so differing signs here mean a negative product.
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace brikal
