// Process-wide counters, lock-free: any task may bump them. Each layer keeps the counters of
// its own work (the connections' traffic in net/, the server log's drops in server/); the
// diagnostics pages print the families a program hands them and know no layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace brikal::metrics {

class Counter {
 public:
  void Add(int64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> v_{0};
};

// A family as the pages print it: counters unless its type says otherwise. A plain one has an
// empty label and one sample; a labelled one has a sample for each label value it shows.
struct Sample {
  std::string label;  // the label's value
  int64_t value = 0;
};
struct Family {
  std::string name, help;
  std::string label;  // the label's name; empty for a plain counter
  std::vector<Sample> samples;
  std::string type = "counter";  // or "gauge"
  int decimals = 0;              // the values count units of 10^-decimals (CPU seconds in ms: 3)
};

}  // namespace brikal::metrics
