// Fuzzes the two number readers and checks them against each other and against the writer:
// every whole number is also a decimal number of the same value, and a finite decimal
// written back with format_fixed reads back within the written precision.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/number_format.h"
#include "core/number_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto whole = kv3::parse_whole_number(text);
  const auto decimal = kv3::parse_decimal_number(text);
  if (whole && (!decimal || *decimal != static_cast<double>(*whole))) std::abort();
  if (decimal) {
    for (int decimals = 0; decimals <= 2; ++decimals) {
      const auto written = kv3::format_fixed(*decimal, decimals);
      const auto again = kv3::parse_decimal_number(written);
      if (!again) std::abort();
      if (std::isfinite(*decimal) && std::abs(*again - *decimal) > 0.5 * std::pow(10, -decimals) *
                                                                       (1 + 1e-9) +
                                                                   std::abs(*decimal) * 1e-15) {
        std::abort();
      }
    }
  }
  return 0;
}
