#pragma once
// Wall-clock time as the rest of the program sees it, with a seam for tests.

#include <functional>

namespace kv3 {

// Seconds since the Unix epoch, with fraction.
using Clock = std::function<double()>;

// The real wall clock.
double wall_clock_now();

// A Clock that reads the real wall clock.
Clock wall_clock();

// Seconds on a clock that never jumps (std::chrono::steady_clock from its own epoch), for
// waits and rates: the wall clock can be set back while the program runs.
double steady_clock_now();
Clock steady_clock();

}  // namespace kv3
