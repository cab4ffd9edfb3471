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

}  // namespace kv3
