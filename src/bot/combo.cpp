// Combo windows and the garbage of a clear.
#include "bot/combo.h"

#include <algorithm>
#include <cmath>

namespace brikal::bot {

namespace {

int64_t fibonacci(int64_t n) {
  int64_t a = 0, b = 1;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t c = a + b;
    a = b, b = c;
  }
  return a;
}

int64_t bonus(int64_t combo) {
  if (combo <= 1) return 0;
  if (combo <= 3) return 1;
  return fibonacci(std::min<int64_t>(combo - 3, 7));
}

}  // namespace

int64_t Combo::Sent(int64_t lines, int64_t combo) { return bonus(combo) + (lines >= 2 ? lines - 1 : 0); }

int64_t Combo::Clear(int64_t lines, int64_t nowNs) {
  if (lines <= 0) return 0;
  if (count_ == 0 || end_ <= nowNs) count_ = 0, end_ = nowNs;
  ++count_;
  // Widened from the window's end, by 2.4 s plus 1.2 s a line, halved for each landing after
  // the combo's first.
  const double d = std::ldexp(1.0, static_cast<int>(std::min<int64_t>(count_ - 1, 2000)));
  end_ += static_cast<int64_t>(1e9 * (2.4 / d) + 1e9 * (static_cast<double>(lines) * (1.2 / d)));
  return Sent(lines, count_);
}

}  // namespace brikal::bot
