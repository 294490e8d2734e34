// The executors of a test, made by its fixture as a program's main makes its own: event loops
// and a scheduler.
#pragma once

#include <memory>

#include "base/scheduler.h"
#include "net/event_loop.h"

namespace brikal::test {

// Declare it before whatever it is handed to, so that it goes last.
struct TestExecutors {
  net::EventLoops loops;
  std::shared_ptr<Scheduler> scheduler = Scheduler::Start(2, 32).value();
  net::Executors exec() { return {loops, *scheduler}; }
};

}  // namespace brikal::test
