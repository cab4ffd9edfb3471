/*
 * Turns a setting's text into a number, with the fallback for text that does not parse, infinity
 * and NaN.
 */
#include "gui/setting_number.h"

#include <cmath>

#include "core/number_parse.h"

namespace kv3 {

double setting_number(const QString& text, double fallback) {
  const auto number = parse_decimal_number(text.toStdString());
  return number && std::isfinite(*number) ? *number : fallback;
}

}  // namespace kv3
