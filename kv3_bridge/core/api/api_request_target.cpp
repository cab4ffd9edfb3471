/*
 * Cuts a request target into pieces and decodes only the piece asked for. origin_form first drops
 * a scheme and host, which leaves the form the other two functions split. Both of those look for
 * the raw separators before decoding, so an escaped "%3F" or "%26" stays data and does not end the
 * path or a value.
 */
#include "api/api_request_target.h"

#include "text/ascii.h"

namespace kv3::api_target {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The bound keeps both digit reads inside the text, so a cut-off "%4" at the end is copied as
    // it stands. "%20" gives 2 * 16 + 0 = 32, a space. Decoded bytes are not read again: "%2541"
    // becomes "%41".
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

}  // namespace

std::string_view origin_form(std::string_view target, std::string& storage) {
  std::size_t after_scheme = 0;
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (starts_with_ignoring_ascii_case(target, scheme)) after_scheme = scheme.size();
  }
  if (after_scheme == 0) return target;
  const std::size_t path = target.find_first_of("/?#", after_scheme);
  if (path == std::string_view::npos) return "/";
  if (target[path] == '/') return target.substr(path);
  storage = "/";
  storage += target.substr(path);
  return storage;
}

std::string decoded_path(std::string_view target) {
  return percent_decoded(target.substr(0, target.find('?')), false);
}

std::string query_parameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Dropped before the key is compared, so that the `continue` below moves on to the next pair.
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    if (percent_decoded(key, true) != name) continue;
    return equals == std::string_view::npos ? std::string()
                                            : percent_decoded(pair.substr(equals + 1), true);
  }
  return {};
}

}  // namespace kv3::api_target
