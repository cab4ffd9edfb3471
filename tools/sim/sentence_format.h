#pragma once
// Builds the sentences the simulator sends (data sentences, channel-name replies) and reads
// the one request it answers. Plain functions, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv3::sim {

// One (channel, value) pair of a data sentence, written with `decimals` decimals.
struct ChannelValue {
  std::int64_t channel = 0;
  double value = 0.0;
  int decimals = 2;
};

// `value` as the C format %.Nf writes it, with "." whatever the locale.
std::string format_number(double value, int decimals);

// Appends "*" and the checksum Expedition puts on what it sends: the exclusive-or of the
// text after a leading "#" (the whole text when it has none).
std::string with_sentence_checksum(std::string_view body);

// "#{boat},{id},{value},...*{checksum}" without a line end.
std::string data_sentence(std::string_view boat_id, const std::vector<ChannelValue>& pairs);

// "#{boat},{fields}*{checksum}" for fields already written as text ("0,44861.0,1,7.2").
std::string data_sentence_from_fields(std::string_view boat_id, std::string_view fields);

// "#S,CHANNELNAME,{channel},{long_name},{short_name}*{checksum}".
std::string channel_name_reply(std::int64_t channel, std::string_view long_name,
                               std::string_view short_name);

// The channel of a "#S,GETCHANNELNAME,{channel}" request (checksum and white space around
// it allowed, letter case ignored), or nothing for any other line.
std::optional<std::int64_t> parse_channel_name_request(std::string_view line);

}  // namespace kv3::sim
