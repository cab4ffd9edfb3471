#include "store/value_format.h"

#include <cmath>

#include "text/ascii.h"
#include "text/number_format.h"

namespace kv3 {
namespace {

// The whole number of times y fits into x, consistent with fmod (x, y >= 0).
double floor_quotient(double x, double y) { return (x - std::fmod(x, y)) / y; }

std::string two_digits(int n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// Whether `word` (lower case) stands in `text` at `at`, ignoring the case of `text`.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  return starts_with_ignoring_ascii_case(text.substr(at), word);
}

}  // namespace

std::optional<std::string> format_time(double decimal_days) {
  if (!std::isfinite(decimal_days)) return std::nullopt;
  const bool negative = decimal_days < 0;
  const double s = std::fabs(decimal_days) * 24 * 60 * 60;
  // A seconds count that does not fit a signed 64-bit integer (infinite after the
  // multiplication, too) is no duration: handled like a value that is not finite.
  if (!(s < TIME_SECONDS_LIMIT)) return std::nullopt;
  const double days = floor_quotient(s, 86400);
  // Below 24, 60 and 60 for every seconds count under the limit: these always fit an int.
  const int hours = static_cast<int>(floor_quotient(std::fmod(s, 86400), 3600));
  const int minutes = static_cast<int>(floor_quotient(std::fmod(s, 3600), 60));
  const int seconds = static_cast<int>(std::trunc(std::fmod(s, 60)));
  std::string text = negative ? "-" : "";
  // The day count is written from the double itself, so a huge one cannot overflow an int.
  if (days > 0) return text + format_fixed(days, 0) + "d" + two_digits(hours);
  if (hours > 0) return text + std::to_string(hours) + "h" + two_digits(minutes);
  return text + std::to_string(minutes) + "m" + two_digits(seconds);
}

double nm_to_metres(double nm) { return nm * METRES_PER_NAUTICAL_MILE; }

double nm_to_boatlengths(double nm, double boatlength_m) {
  const double metres = nm * METRES_PER_NAUTICAL_MILE;
  return boatlength_m > 0 ? metres / boatlength_m : metres;
}

// One pass over the name, as this runs for many updates.
std::optional<int> decimals_from_name(std::string_view name) {
  bool speed = false;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto is = [&](std::string_view word) { return word_at(name, at, word); };
    switch (ascii_lower(name[at])) {
      case '%': return 0;
      case 'a':
        if (is("awa")) return 0;
        speed = speed || is("aws");
        break;
      case 't':
        if (is("twa") || is("twd")) return 0;
        speed = speed || is("tws") || is("trim");
        break;
      case 'b':
        if (is("brg") || is("bearing")) return 0;
        speed = speed || is("bsp");
        break;
      case 'h':
        if (is("hdg") || is("heading") || is("heel")) return 0;
        break;
      case 'c':
        if (is("cog")) return 0;
        break;
      case 's':
        speed = speed || is("sog");
        break;
      default:
        break;
    }
  }
  if (speed) return 1;
  return std::nullopt;
}

std::string format_by_magnitude(double value) {
  if (value == 0) return "0";
  const double magnitude = std::fabs(value);
  if (magnitude >= 100) return format_fixed(value, 0);
  if (magnitude >= 10) return format_fixed(value, 1);
  return format_fixed(value, 2);
}

double to_true_bearing(double value, double variation) {
  double r = std::fmod(value + variation, 360.0);
  if (r < 0) r += 360.0;
  if (r == 0) r = 0.0;
  return r;
}

}  // namespace kv3
