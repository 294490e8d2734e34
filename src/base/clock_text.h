// Wall-clock text for logs: the local date and time as "YYYY-MM-DD HH:MM:SS".
#pragma once

#include <chrono>
#include <string>

namespace brikal {

std::string LocalDateTime(std::chrono::system_clock::time_point t = std::chrono::system_clock::now());

}  // namespace brikal
