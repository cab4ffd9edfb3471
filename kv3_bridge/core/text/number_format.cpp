#include "text/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kv3 {

std::string format_fixed(double value, int decimals) {
  // glibc's printf writes "-nan" for a NaN with its sign bit set; a value that is not a
  // number is shown as "nan" whatever its sign.
  if (std::isnan(value)) return "nan";
  decimals = std::clamp(decimals, 0, 100);
  // The largest double has 309 integer digits; add sign, point and the decimals.
  char buffer[320 + 100];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace kv3
