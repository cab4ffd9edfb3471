#include "text/utf8.h"

#include <cstddef>

namespace kv3 {
namespace {

// The length of the well-formed UTF-8 character that starts at `pos`, or 0 when none does
// (Unicode's table of well-formed byte sequences: no overlongs, no surrogates, <= U+10FFFF).
std::size_t char_length_at(std::string_view bytes, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
  const std::size_t left = bytes.size() - pos;
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

// `bytes` with each byte that starts no well-formed character replaced by `replacement`.
std::string repair_utf8(std::string_view bytes, std::string_view replacement) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t length = char_length_at(bytes, pos);
    if (length == 0) {
      out.append(replacement);  // this byte alone, then look again from the next one
      ++pos;
      continue;
    }
    out.append(bytes.data() + pos, length);
    pos += length;
  }
  return out;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t length = char_length_at(bytes, pos);
    if (length == 0) return pos;
    pos += length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes).has_value(); }

std::string drop_invalid_utf8(std::string_view bytes) { return repair_utf8(bytes, ""); }

std::string replace_invalid_utf8(std::string_view bytes) {
  return repair_utf8(bytes, REPLACEMENT_CHARACTER);
}

}  // namespace kv3
