#pragma once
// Locale-free readers for the two kinds of number that arrive as text: whole numbers
// (channel numbers, ports, ids) and decimal numbers (values, typed settings).

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv3 {

// Optional white space around it, an optional "+" or "-", then decimal digits and nothing
// else. "1.0", "1e2" and "" are not whole numbers. Out of the int64 range: not a number.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// Optional white space around it; an optional sign; digits with an optional decimal point
// (digits may stand on one side only: "1." and ".5"); an optional exponent ("e"/"E", sign,
// digits). "inf", "infinity" and "nan" in any case, with an optional sign, are numbers too.
// Not numbers: "", hexadecimal, a decimal comma, anything left over.
std::optional<double> parse_decimal_number(std::string_view text);

// True for the blanks that surround numbers: space, \t, \n, \v, \f, \r.
bool is_blank(char c);

// text without the blanks at both ends.
std::string_view trim_blanks(std::string_view text);

}  // namespace kv3
