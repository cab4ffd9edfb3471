#include "files/xml_encoding.h"

#include <array>
#include <cstdint>

#include "text/ascii.h"
#include "text/utf8.h"

namespace kv3 {
namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Windows-1252's characters for the bytes 0x80 to 0x9F; the five bytes it leaves undefined
// keep their code point, as browsers read them.
constexpr std::array<std::uint16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void append_utf8(std::string& out, unsigned code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string windows_1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b >= 0x80 && b <= 0x9F ? WINDOWS_1252_HIGH[b - 0x80] : b);
  }
  return out;
}

// Where the declaration's encoding value lies in `bytes` (offset and length), if anywhere.
struct ValueSpan {
  std::size_t at = 0;
  std::size_t size = 0;
};

std::optional<ValueSpan> encoding_value_span(std::string_view bytes) {
  std::size_t start = bytes.substr(0, UTF8_BOM.size()) == UTF8_BOM ? UTF8_BOM.size() : 0;
  const std::string_view rest = bytes.substr(start);
  if (rest.substr(0, 5) != "<?xml" || rest.size() < 6 || !is_xml_space(rest[5])) {
    return std::nullopt;
  }
  const std::size_t end = rest.find("?>");
  const std::string_view declaration = rest.substr(0, end);
  // The pseudo-attribute, not a longer name that ends in it.
  std::size_t at = declaration.find("encoding");
  while (at != std::string_view::npos && !is_xml_space(declaration[at - 1])) {
    at = declaration.find("encoding", at + 1);
  }
  if (at == std::string_view::npos) return std::nullopt;
  at += 8;
  while (at < declaration.size() && is_xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return std::nullopt;
  ++at;
  while (at < declaration.size() && is_xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
    return std::nullopt;
  }
  const char quote = declaration[at++];
  const std::size_t close = declaration.find(quote, at);
  if (close == std::string_view::npos) return std::nullopt;
  return ValueSpan{start + at, close - at};
}

bool names_one_of(std::string_view name, std::initializer_list<std::string_view> labels) {
  for (const std::string_view label : labels) {
    if (equals_ignoring_ascii_case(name, label)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> declared_xml_encoding(std::string_view bytes) {
  const std::optional<ValueSpan> span = encoding_value_span(bytes);
  if (!span) return std::nullopt;
  return std::string(bytes.substr(span->at, span->size));
}

std::optional<std::string> xml_bytes_as_utf8(std::string_view bytes, std::string& text) {
  text.clear();
  const std::optional<ValueSpan> span = encoding_value_span(bytes);
  const std::string_view name =
      span ? bytes.substr(span->at, span->size) : std::string_view("UTF-8");
  const bool marked_utf8 = bytes.substr(0, UTF8_BOM.size()) == UTF8_BOM;
  const bool declared_utf8 = names_one_of(name, {"UTF-8", "UTF8"});
  if (marked_utf8 || declared_utf8) {
    if (!is_valid_utf8(bytes)) return std::string("File is not valid UTF-8 text");
    text.assign(bytes);
    // The byte-order mark outranks a declaration that says otherwise; the text then says
    // what it is, so that a save (which writes no mark) reads back.
    if (!declared_utf8) text.replace(span->at, span->size, "UTF-8");
    return std::nullopt;
  }
  if (names_one_of(name, {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "ISO_8859-1:1987", "latin1",
                          "l1", "iso-ir-100", "cp819", "IBM819", "csISOLatin1", "windows-1252",
                          "cp1252", "x-cp1252", "US-ASCII", "ASCII"})) {
    // The declaration is ASCII: converted, it stays where it was, and then says UTF-8.
    text = windows_1252_to_utf8(bytes.substr(0, span->at));
    text += "UTF-8";
    text += windows_1252_to_utf8(bytes.substr(span->at + span->size));
    return std::nullopt;
  }
  return "File declares the encoding \"" + drop_invalid_utf8(name) +
         "\", which cannot be read (UTF-8, ISO-8859-1 and Windows-1252 can)";
}

}  // namespace kv3
