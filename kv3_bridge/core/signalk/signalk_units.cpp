/*
 * Converts values to the units sent out and names those units. `to_si` and `si_units` switch over
 * the same conversions and must agree case by case, or a value goes out under the wrong unit;
 * plain degrees pass through unconverted and are named "deg".
 */
#include "signalk/signalk_units.h"

#include <cmath>
#include <numbers>

namespace kv3::signalk {
namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

double direction_radians(double degrees) {
  if (!std::isfinite(degrees)) return degrees;
  // `fmod` keeps the sign of its input, so -90 degrees gives -pi/2 and the next step lifts it to
  // 3pi/2.
  double r = std::fmod(radians(degrees), TWO_PI);
  if (r < 0) r += TWO_PI;
  if (r >= TWO_PI) r = 0.0;  // a tiny negative remainder rounds up to 2pi
  return r + 0.0;            // never -0
}

double signed_radians(double degrees) {
  if (!std::isfinite(degrees)) return degrees;
  double r = direction_radians(degrees);
  // The upper half turn becomes negative, for a range above -pi up to pi: 270 degrees is 3pi/2,
  // then -pi/2.
  if (r > std::numbers::pi) r -= TWO_PI;
  return r + 0.0;
}

double to_si(Conversion conversion, double value) {
  switch (conversion) {
    case Conversion::none:
    case Conversion::degrees:
    case Conversion::metres:
    case Conversion::seconds: return value;
    case Conversion::knots: return value * METRES_PER_SECOND_PER_KNOT;
    case Conversion::nautical_miles: return value * METRES_PER_NAUTICAL_MILE;
    case Conversion::signed_degrees: return signed_radians(value);
    case Conversion::direction: return direction_radians(value);
    case Conversion::celsius: return value + 273.15;
    case Conversion::millibar: return value * 100.0;
    case Conversion::percent: return value / 100.0;
    // Days become seconds, 2 giving 172800, which is why `si_units` names them "s".
    case Conversion::days: return value * 86400.0;
  }
  return value;
}

std::string_view si_units(Conversion conversion) {
  switch (conversion) {
    case Conversion::none: return {};
    case Conversion::degrees: return "deg";
    case Conversion::knots: return "m/s";
    case Conversion::metres:
    case Conversion::nautical_miles: return "m";
    case Conversion::seconds: return "s";
    case Conversion::signed_degrees:
    case Conversion::direction: return "rad";
    case Conversion::celsius: return "K";
    case Conversion::millibar: return "Pa";
    case Conversion::percent: return "ratio";
    case Conversion::days: return "s";
  }
  return {};
}

}  // namespace kv3::signalk
