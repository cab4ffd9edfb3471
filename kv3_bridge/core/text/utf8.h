#pragma once
// UTF-8 checks and repair for text that arrives from outside.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv3 {

// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The position of the first byte that does not belong to a well-formed UTF-8 character;
// none when the whole of `bytes` is well-formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// `bytes` with every byte that does not belong to a well-formed UTF-8 character dropped
// (a character cut at either end of the chunk is dropped too).
std::string drop_invalid_utf8(std::string_view bytes);

// The Unicode replacement character U+FFFD in UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// `bytes` with every byte that does not belong to a well-formed UTF-8 character replaced
// by U+FFFD, one for each such byte, so that what stood on either side of it never joins.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace kv3
