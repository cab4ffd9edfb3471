#pragma once
// Writes the channel bodies of the watch API (the ones polled every second, with a member
// per channel) straight into text: building an nlohmann object for 200 channels costs
// several times more than the rest of a request. The output is the same JSON that
// api_json gives (same members, same order); tests hold the two to each other.

#include <string>
#include <string_view>
#include <vector>

#include "store/data_store.h"

namespace kv3::api_json {

// A JSON string: escaped, and with U+FFFD for bytes that are not valid UTF-8.
void append_string(std::string& out, std::string_view text);
// Shortest text that reads back as the same double; always with a point or an exponent;
// null when the number is not finite.
void append_number(std::string& out, double value);

std::string write_channel_record(const ChannelData& record);
std::string write_channels_object(const ChannelSnapshot& snapshot);

// The watch object, or (`names` given) the custom watch object, and the number of members
// of its "channels" object.
struct WatchBody {
  std::string text;
  int channels = 0;
};
WatchBody write_watch_object(const ChannelSnapshot& snapshot, const StatusRecord& status,
                             double now);
// The same in two steps, for a cache that keeps the channel part while the store does not
// change: the members of the "channels" object (without its braces) and their number, then
// the whole object around them.
WatchBody write_watch_members(const ChannelSnapshot& snapshot);
std::string write_watch_object(const StatusRecord& status, double now, std::string_view members);
WatchBody write_custom_watch_object(const ChannelSnapshot& snapshot, const StatusRecord& status,
                                    double now, const std::vector<std::string>& names);

}  // namespace kv3::api_json
