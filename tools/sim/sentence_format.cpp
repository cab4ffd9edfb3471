/*
 * Turns channel values and names into lines of text and picks the channel number out of an
 * incoming name request. The builders assemble a body that starts with "#" and finish with
 * with_sentence_checksum(), so the checksum covers the completed text. Nothing is kept between
 * calls.
 */
#include "sentence_format.h"

#include <array>
#include <charconv>
#include <cmath>

#include "protocol/expedition_protocol.h"
#include "text/ascii.h"
#include "text/number_parse.h"

namespace kv3::sim {
namespace {

// Empty fields are kept: "a,,b" gives three fields and an empty text gives one. The views point
// into the caller's characters, which must outlive them.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> fields;
  while (true) {
    const auto comma = text.find(',');
    fields.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string format_number(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, decimals);
  // In fixed notation a huge value such as 1e70 does not fit the 64 characters; to_chars then
  // reports an error and the field becomes "0".
  if (error != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

std::string with_sentence_checksum(std::string_view body) {
  const std::string_view covered = body.starts_with('#') ? body.substr(1) : body;
  std::string sentence(body);
  sentence += '*';
  sentence += kv3::calculate_checksum(covered);
  return sentence;
}

std::string data_sentence(std::string_view boat_id, const std::vector<ChannelValue>& pairs) {
  std::string body = "#";
  body += boat_id;
  for (const auto& pair : pairs) {
    body += ',';
    body += std::to_string(pair.channel);
    body += ',';
    body += format_number(pair.value, pair.decimals);
  }
  return with_sentence_checksum(body);
}

std::string data_sentence_from_fields(std::string_view boat_id, std::string_view fields) {
  std::string body = "#";
  body += boat_id;
  body += ',';
  body += fields;
  return with_sentence_checksum(body);
}

std::string channel_name_reply(std::int64_t channel, std::string_view long_name,
                               std::string_view short_name) {
  std::string body = "#S,CHANNELNAME," + std::to_string(channel) + ",";
  body += long_name;
  body += ',';
  body += short_name;
  return with_sentence_checksum(body);
}

std::optional<std::int64_t> parse_channel_name_request(std::string_view line) {
  line = trim_blanks(line);
  // The checksum is cut off without being compared. Blanks that stood before it stay behind the
  // number, which is why fields[2] is trimmed again: "#s,getchannelname, 172 *4A" gives 172.
  line = line.substr(0, line.find('*'));
  const auto fields = split_commas(line);
  if (fields.size() != 3 || !equals_ignoring_ascii_case(fields[0], "#S")) return std::nullopt;
  if (!equals_ignoring_ascii_case(fields[1], "GETCHANNELNAME")) return std::nullopt;
  const std::string_view number = trim_blanks(fields[2]);
  std::int64_t channel = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), channel);
  // from_chars stops at the first character it cannot use, so the check of end is what refuses
  // "172x".
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return channel;
}

}  // namespace kv3::sim
