/*
 * The file is checked, read whole as raw bytes, validated as UTF-8 and only then converted, so
 * each failure returns its own message and no partial text. The order matters: converting to
 * QString would silently replace bad bytes.
 */
#include "gui/dialogs/resource_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "files/atomic_file.h"
#include "text/utf8.h"

namespace kv3 {

ResourceTextResult read_text_for_display(const std::filesystem::path& path) {
  std::error_code error;
  // A false result has two meanings: with an error code set the path could not be examined,
  // without one the file is truly absent, and only that sets the missing flag.
  if (!std::filesystem::exists(path, error)) {
    if (error) return ResourceTextError{false, QString::fromStdString(error.message())};
    return ResourceTextError{true, QStringLiteral("file not found")};
  }
  if (std::filesystem::is_directory(path, error)) {
    return ResourceTextError{false, QStringLiteral("%1 is a folder, not a file")
                                        .arg(QString::fromStdU16String(path.u16string()))};
  }
  // Binary mode keeps the bytes as stored, so the position reported for a bad byte is its offset
  // in the file, byte-order mark included.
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
  return QString::fromStdString(with_lf_line_ends(text));
}

}  // namespace kv3
