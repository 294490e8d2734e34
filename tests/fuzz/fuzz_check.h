// Checks inside fuzz harnesses: a broken property prints what broke and aborts, which both
// libFuzzer and the replay test report as a failure of the input at hand.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                           \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s (%s)\n", __FILE__, __LINE__, \
                   #cond, what);                                                         \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
