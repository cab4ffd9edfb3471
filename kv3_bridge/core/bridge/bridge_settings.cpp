/*
 * Both named readings go through setting_value() and differ only in their fallback, so text that
 * parses to infinity or NaN is treated like unreadable text.
 */
#include "bridge/bridge_settings.h"

#include <cmath>

#include "store/data_store.h"
#include "text/number_parse.h"

namespace kv3 {

double setting_value(std::string_view text, double fallback) {
  const auto number = parse_decimal_number(text);
  return number && std::isfinite(*number) ? *number : fallback;
}

double boatlength_value(std::string_view text) {
  return setting_value(text, DEFAULT_BOATLENGTH_M);
}

double manual_magvar_value(std::string_view text) { return setting_value(text, 0.0); }

}  // namespace kv3
