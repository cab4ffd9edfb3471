#include "text/visible_text.h"

namespace kv3 {
namespace {

void append_code_point_escape(std::string& out, unsigned code_point) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code_point >> shift) & 0xF];
}

// The bytes of `text` at `at` as an unsigned value (0 past the end).
unsigned byte_at(std::string_view text, std::size_t at) {
  return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
}

}  // namespace

std::string visible_text(std::string_view text, Backslashes backslashes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned b = byte_at(text, i);
    if (b == '\\' && backslashes == Backslashes::escaped) {
      out += "\\\\";  // so that a received "\r" never reads as an escaped CR
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b == 0x7F) {
      append_code_point_escape(out, b);
    } else if (b == 0xC2 && byte_at(text, i + 1) >= 0x80 && byte_at(text, i + 1) <= 0x9F) {
      append_code_point_escape(out, byte_at(text, i + 1));  // C1: U+0080 to U+009F
      i += 1;
    } else if (b == 0xE2 && byte_at(text, i + 1) == 0x80 &&
               (byte_at(text, i + 2) == 0xA8 || byte_at(text, i + 2) == 0xA9)) {
      append_code_point_escape(out, 0x2000 + byte_at(text, i + 2) - 0x80);  // U+2028, U+2029
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kv3
