#pragma once
// Conversions from the units Expedition sends to the SI units Signal K carries. Pure
// functions: any thread.

#include <string_view>

namespace kv3::signalk {

enum class Conversion {
  none,            // sent as received, no unit said
  degrees,         // deg, sent as received (latitude, longitude)
  metres,          // m, sent as received
  seconds,         // s, sent as received
  knots,           // kn -> m/s
  nautical_miles,  // nm -> m
  signed_degrees,  // degrees -> rad in (-pi, pi] (angles off the bow, heel, rudder)
  direction,       // degrees -> rad in [0, 2pi) (headings, courses, directions)
  celsius,         // degC -> K
  millibar,        // mbar (hPa) -> Pa
  percent,         // % -> ratio
  days,            // decimal days -> s
};

// `value` in Expedition's unit, in Signal K's. Values that are not finite stay so.
double to_si(Conversion conversion, double value);

// The unit Signal K gives the converted value ("m/s", "rad"...), or empty when the
// conversion says nothing about it (none).
std::string_view si_units(Conversion conversion);

// Degrees to radians, wrapped: signed into (-pi, pi], directions into [0, 2pi).
double signed_radians(double degrees);
double direction_radians(double degrees);

inline constexpr double METRES_PER_NAUTICAL_MILE = 1852.0;
inline constexpr double METRES_PER_SECOND_PER_KNOT = 1852.0 / 3600.0;

}  // namespace kv3::signalk
