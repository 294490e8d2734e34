// The process's standard figures as Prometheus names them (process_*): start time, CPU time,
// open and most descriptors, resident and virtual memory, read from /proc.
#pragma once

#include <vector>

#include "base/metrics.h"

namespace brikal::metrics {

std::vector<Family> ProcessFamilies();

}  // namespace brikal::metrics
