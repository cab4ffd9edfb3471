// Fuzzes the two number readers and checks them against each other and against the writer:
// every whole number is also a decimal number of the same value, and a finite decimal
// written back with format_fixed reads back within the written precision. Every value read
// also goes through each conversion the store makes of a number (durations, metres, boat
// lengths, feet, true bearings, the Alt channel cut), so UBSan sees them over the whole
// range of doubles, the seeds reaching +-1e308, infinities and NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalogue/expedition_channels.h"
#include "store/data_store.h"
#include "store/value_format.h"
#include "text/number_format.h"
#include "text/number_parse.h"

namespace {

// The store's conversions of one value, through its public operations.
void convert_in_store(double value) {
  static kv3::ChannelCatalogue catalogue{[] {
    kv3::CatalogueContent c;
    c.names = {{17, "Depth (m)"}, {84, "DistToLn m"}, {13, "HDG"}, {204, "TmToGun"},
               {117, "Alt 0"}, {5, "Plain"}};
    c.time_channels = {204};
    c.metres_channels = {84};
    c.bearing_channels = {13};
    c.default_precision = {{5, 1}};
    return c;
  }()};
  kv3::ExpeditionDataStore store{catalogue, [] { return 1000.0; }};
  store.set_boatlength_settings(true, value);
  store.set_bearing_settings(true, true, value);
  store.set_depth_settings(true);
  store.set_all_channel_precisions({{5, 2}});
  store.set_alt_mapping(117, 204);
  for (const kv3::ChannelNumber channel : {17, 84, 13, 204, 5}) {
    store.update_channel(catalogue.lookup_channel_name(channel).value_or("?"), value, channel);
  }
  store.update_all_alt_channels();
}

}  // namespace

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
    // A duration exists exactly when its seconds count fits a signed 64-bit integer.
    const auto duration = kv3::format_time(*decimal);
    const bool fits = std::fabs(*decimal) * 86400 < kv3::TIME_SECONDS_LIMIT;
    if (duration.has_value() != fits) std::abort();
    kv3::format_fixed(kv3::nm_to_metres(*decimal), 0);
    kv3::format_fixed(kv3::nm_to_boatlengths(*decimal, 15.0), 1);
    convert_in_store(*decimal);
  }
  return 0;
}
