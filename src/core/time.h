// Local time stamps. Never depends on the process locale; uses localtime_r for the offset.
#pragma once

#include <chrono>
#include <string>

namespace vm {

using Clock = std::chrono::system_clock;

// "2025-03-01T09:05:09-05:00": local time to the second with its UTC offset.
std::string now_iso();
std::string iso_local(Clock::time_point t);

// "20250301-090509": the local date and time as ids carry it.
std::string id_stamp(Clock::time_point t);

// "20250301T090509": compact stamp for file names (for example kept corrupt stores).
std::string file_stamp(Clock::time_point t);

// Seconds since 1970 (UTC).
double unix_seconds();

}  // namespace vm
