#pragma once
// How a channel's value is converted and written for the watch: durations, distances,
// bearings and the decimals a value gets when no setting or catalogue entry names them.
// Plain functions of their arguments; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kv3 {

inline constexpr double METRES_TO_FEET = 3.28084;
inline constexpr double METRES_PER_NAUTICAL_MILE = 1852.0;

// 2^63: the first seconds count that a signed 64-bit integer cannot hold.
inline constexpr double TIME_SECONDS_LIMIT = 9223372036854775808.0;

// Duration in decimal days as two units ("1d02", "3h05", "12m30", "-14m23").
// Absent when the value is not finite or its seconds count reaches TIME_SECONDS_LIMIT.
std::optional<std::string> format_time(double decimal_days);

double nm_to_metres(double nm);
// Metres divided by the boat length; metres unchanged when the length is not above 0.
double nm_to_boatlengths(double nm, double boatlength_m);

// Decimals that the name's words ask for: 0 for angles, percentages and heel ("awa", "twa",
// "twd", "brg", "bearing", "hdg", "heading", "cog", "%", "heel"), 1 for speeds and trim
// ("bsp", "aws", "tws", "sog", "trim"), anywhere in the name in any case; the first group
// wins. Absent when the name asks for nothing.
std::optional<int> decimals_from_name(std::string_view name);

// Decimals picked from the value's size, for channels that have no rule of their own.
std::string format_by_magnitude(double value);

// (value + variation) modulo 360, sign from the divisor, zero always positive.
double to_true_bearing(double value, double variation);

}  // namespace kv3
