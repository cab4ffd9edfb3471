/*
 * Reads a whole file into memory and returns either its text or an error that tells a missing file
 * from other failures. The bytes are checked before they are decoded, because QString::fromUtf8
 * replaces bad bytes silently instead of failing. A byte order mark is dropped and line ends
 * become \n last.
 */
#include "gui/resource_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kv3 {
namespace {

// The length of the well-formed UTF-8 character at the start of `s`, or 0 when its first
// byte starts no well-formed character (overlongs, surrogates and values above U+10FFFF
// included).
std::size_t utf8_character_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Needs a non-empty `s`; first_invalid_utf8 calls only while bytes remain.
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  // The range allowed for the second byte, narrowed for four first bytes: E0 80 80 would be an
  // overlong and ED A0 80 the surrogate U+D800, while F0 below 90 is overlong and F4 above 8F
  // exceeds U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong forms, so they end in the last branch with stray
  // continuation bytes.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A character cut off by the end of the text: for a final E2 82 the position reported is that of
  // E2.
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The position of the first byte that is not part of well-formed UTF-8, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t length = utf8_character_length(bytes.substr(position));
    if (length == 0) return position;
    position += length;
  }
  return std::nullopt;
}

QString normalised_line_ends(QString text) {
  // Pairs first: the other order would make two line breaks of each \r\n.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

ResourceTextResult read_text_for_display(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    // exists also returns false when the lookup itself fails, for instance for lack of permission;
    // only then is `error` set.
    if (error) return ResourceTextError{false, QString::fromStdString(error.message())};
    return ResourceTextError{true, QStringLiteral("file not found")};
  }
  // Checked apart because on POSIX systems opening a folder for reading can succeed.
  if (std::filesystem::is_directory(path, error)) {
    return ResourceTextError{false, QStringLiteral("%1 is a folder, not a file")
                                        .arg(QString::fromStdU16String(path.u16string()))};
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return ResourceTextError{false, QStringLiteral("cannot open %1: %2")
                                        .arg(QString::fromStdU16String(path.u16string()),
                                             QString::fromLocal8Bit(std::strerror(errno)))};
  }
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) {
    return ResourceTextError{false, QStringLiteral("reading %1 failed")
                                        .arg(QString::fromStdU16String(path.u16string()))};
  }
  if (const auto bad = first_invalid_utf8(bytes)) {
    const auto value = static_cast<unsigned char>(bytes[*bad]);
    return ResourceTextError{
        false, QStringLiteral("the text is not valid UTF-8 (byte 0x%1 at position %2)")
                   .arg(QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0')))
                   .arg(*bad)};
  }
  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // Windows editors add one
  return normalised_line_ends(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace kv3
