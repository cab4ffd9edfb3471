#pragma once
// Wall-clock time as the rest of the program sees it, with a seam for tests.

#include <chrono>
#include <functional>
#include <string>

namespace kv3 {

// Seconds since the Unix epoch, with fraction.
using Clock = std::function<double()>;

// The real wall clock.
double wall_clock_now();

// A Clock that reads the real wall clock.
Clock wall_clock();

// "HH:MM:SS.mmm", the local time of day of `time`, the milliseconds cut (not rounded) from
// the microseconds: the time stamp of every console line.
std::string format_time_of_day(std::chrono::system_clock::time_point time);

// Seconds on a clock that never jumps (std::chrono::steady_clock from its own epoch), for
// waits and rates: the wall clock can be set back while the program runs.
double steady_clock_now();
Clock steady_clock();

}  // namespace kv3
