#include "text/number_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/ascii.h"

namespace kv3 {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits off one leading sign; returns whether it was "-".
bool take_sign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  while (from + n < text.size() && is_digit(text[from + n])) ++n;
  return n;
}

// The shape of an unsigned decimal number, checked before conversion so that from_chars
// never decides on its own what it accepts (it would take "nan(x)", a partial "1e", ...).
struct DecimalShape {
  std::string_view int_digits;
  std::string_view frac_digits;
  long long exponent = 0;  // saturated; only its rough size matters
};

std::optional<DecimalShape> read_shape(std::string_view body) {
  DecimalShape shape;
  std::size_t pos = 0;
  const std::size_t n_int = count_digits(body, pos);
  shape.int_digits = body.substr(pos, n_int);
  pos += n_int;
  if (pos < body.size() && body[pos] == '.') {
    ++pos;
    const std::size_t n_frac = count_digits(body, pos);
    shape.frac_digits = body.substr(pos, n_frac);
    pos += n_frac;
  }
  if (shape.int_digits.empty() && shape.frac_digits.empty()) return std::nullopt;
  if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
    ++pos;
    std::string_view rest = body.substr(pos);
    const bool negative = take_sign(rest);
    pos = body.size() - rest.size();
    const std::size_t n_exp = count_digits(body, pos);
    if (n_exp == 0) return std::nullopt;
    long long e = 0;
    for (std::size_t i = 0; i < n_exp; ++i) {
      e = std::min<long long>(e * 10 + (body[pos + i] - '0'), 1'000'000'000LL);
    }
    shape.exponent = negative ? -e : e;
    pos += n_exp;
  }
  if (pos != body.size()) return std::nullopt;
  return shape;
}

// For a number too large or too small for a double: whether it is too large. The value
// is 0.ddd x 10^(lead + exponent), where lead places the first non-zero digit.
bool overflows(const DecimalShape& shape) {
  long long lead = 0;
  const auto first = shape.int_digits.find_first_not_of('0');
  if (first != std::string_view::npos) {
    lead = static_cast<long long>(shape.int_digits.size() - first);
  } else {
    const auto frac_first = shape.frac_digits.find_first_not_of('0');
    if (frac_first == std::string_view::npos) return false;
    lead = -static_cast<long long>(frac_first);
  }
  return lead + shape.exponent > 0;
}

std::optional<double> read_word(std::string_view body) {
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

}  // namespace

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  std::string_view body = trim_blanks(text);
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  // from_chars takes a "-" itself (and so reaches INT64_MIN); after it only digits.
  const std::size_t digits_from = negative ? 1 : 0;
  if (body.size() <= digits_from || count_digits(body, digits_from) != body.size() - digits_from) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal_number(std::string_view text) {
  std::string_view body = trim_blanks(text);
  const bool negative = take_sign(body);
  std::optional<double> magnitude = read_word(body);
  if (!magnitude) {
    const auto shape = read_shape(body);
    if (!shape) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                           std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      value = overflows(*shape) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
      return std::nullopt;
    }
    magnitude = value;
  }
  return negative ? -*magnitude : *magnitude;
}

}  // namespace kv3
