// Durations, and the one shared copy of a timing record's defaults. Each layer keeps the
// durations it owns in a Timing record of its own (mino/, net/, game/, server/, server/ssh/,
// client/), holding the records of the layers below that it hands on. The programs use the
// defaults; tests pass shorter values so the same code runs quickly.
#pragma once

#include <chrono>
#include <memory>

namespace brikal {

using Duration = std::chrono::steady_clock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The defaults of a timing record T, one copy for the process.
template <typename T>
const T& DefaultsOf() {
  static const T t;
  return t;
}

// A record to hold for as long as its holder lives: the defaults' one shared copy when t
// equals them, else a copy of t. A server holds one per connection and per playfield, where
// a copy each would be paid a player twice over.
template <typename T>
std::shared_ptr<const T> SharedTiming(const T& t) {
  static const auto defaults = std::make_shared<const T>(DefaultsOf<T>());
  return t == *defaults ? defaults : std::make_shared<const T>(t);
}

}  // namespace brikal
