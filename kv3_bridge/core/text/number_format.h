#pragma once
// Numbers written as C's %.Nf writes them, whatever the machine's locale.

#include <string>

namespace kv3 {

// Fixed-point with exactly `decimals` digits after the point (no point for 0), correctly
// rounded from the exact binary value with ties to even; "-0.00" keeps its sign; "nan",
// "inf" and "-inf" for the values that are not finite.
std::string format_fixed(double value, int decimals);

}  // namespace kv3
