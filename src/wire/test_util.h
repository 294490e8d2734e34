// Helpers for tests of records: taking a received record as its kind without reading
// through a null pointer when it is another kind.
#pragma once

#include <gtest/gtest.h>

#include "wire/command.h"

namespace brikal::wire {

// The record as T; when it is another kind, a test failure and an empty record.
template <typename T>
const T& AsOrFail(const GameCommandInterface& c) {
  static const T empty{};
  if (const T* t = As<T>(c)) return *t;
  ADD_FAILURE() << "a record of kind " << c.Command() << " where " << T::kCommand << " was expected";
  return empty;
}

}  // namespace brikal::wire
