/*
 * Builds the JSON bodies of the HTTP answers from channel snapshots and connection status, and
 * splits the comma-separated channel list that picks the channels of a custom watch body. Each
 * builder fills a new Json value from its arguments, and dump() turns such a value into text. Both
 * watch bodies start from watch_head() and add members made by watch_member(), so they differ only
 * in boat_id and in which channels they hold. No state is kept between calls.
 */
#include "core/api_json.h"

#include <unordered_map>

namespace kv3::api_json {
namespace {

// An empty optional becomes JSON null, so the key stays in the body.
Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json watch_member(const ChannelData& record) {
  Json member = Json::object();
  member["value"] = record.display_value;
  member["color"] = record.color;
  member["display_name"] = record.display_name;
  return member;
}

// Names in a snapshot are unique, so members can be appended without the lookup that
// operator[] does on an ordered object (which would make a 200-channel body quadratic).
void append_member(Json& object, const std::string& key, Json value) {
  // get_ref throws unless the value is already an object, so callers start from Json::object(). A
  // repeated key would be stored twice.
  object.get_ref<Json::object_t&>().Json::object_t::Container::emplace_back(key,
                                                                            std::move(value));
}

Json watch_head(const StatusRecord& status, double now, bool with_boat_id) {
  Json body = Json::object();
  body["connected"] = status.connected;
  // Without the flag the key is absent; with it, an unknown id is written as null.
  if (with_boat_id) body["boat_id"] = status.boat_id ? Json(*status.boat_id) : Json(nullptr);
  body["timestamp"] = now;
  body["channels"] = Json::object();
  return body;
}

// Independent of the locale, and defined for negative char values, which std::isspace is not.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string strip(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Compact output; invalid UTF-8 in a name or value becomes the replacement character instead of
// throwing.
std::string dump(const Json& body) {
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json index_object() {
  Json endpoints = Json::object();
  endpoints["/"] = "This information";
  endpoints["/status"] = "Connection status";
  endpoints["/channels"] = "All channel data";
  endpoints["/channel/<name>"] = "Specific channel data";
  endpoints["/watch"] = "Optimized data for Apple Watch";
  Json body = Json::object();
  body["name"] = "Kestrova3 Bridge";
  body["version"] = "1.0.0";
  body["endpoints"] = std::move(endpoints);
  return body;
}

Json status_object(const StatusRecord& status) {
  Json body = Json::object();
  body["boat_id"] = status.boat_id ? Json(*status.boat_id) : Json(nullptr);
  body["channel_count"] = status.channel_count;
  body["last_packet_time"] = optional_number(status.last_packet_time);
  body["seconds_since_update"] = optional_number(status.seconds_since_update);
  body["connected"] = status.connected;
  return body;
}

Json channel_record(const ChannelData& record) {
  Json body = Json::object();
  body["name"] = record.name;
  body["value"] = record.value;
  body["display_value"] = record.display_value;
  body["last_update"] = record.last_update;
  body["color"] = record.color;
  body["display_name"] = record.display_name;
  return body;
}

Json channels_object(const ChannelSnapshot& snapshot) {
  Json body = Json::object();
  for (const ChannelData& record : snapshot) append_member(body, record.name, channel_record(record));
  return body;
}

Json error_object(std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  return body;
}

Json watch_object(const ChannelSnapshot& snapshot, const StatusRecord& status, double now) {
  Json body = watch_head(status, now, true);
  // The reference holds only while no further key is added to body.
  Json& channels = body["channels"];
  for (const ChannelData& record : snapshot) append_member(channels, record.name, watch_member(record));
  return body;
}

Json custom_watch_object(const ChannelSnapshot& snapshot, const StatusRecord& status,
                         double now, const std::vector<std::string>& names) {
  // The keys are views into the snapshot's names, so nothing is copied.
  std::unordered_map<std::string_view, const ChannelData*> by_name;
  by_name.reserve(snapshot.size());
  for (const ChannelData& record : snapshot) by_name.emplace(record.name, &record);
  Json body = watch_head(status, now, false);
  Json& channels = body["channels"];
  for (const std::string& name : names) {
    const auto found = by_name.find(name);
    // Requested names may repeat, so this assigns by key: "a,b,a" yields a and b once each.
    // Unknown names are left out.
    if (found != by_name.end()) channels[name] = watch_member(*found->second);
  }
  return body;
}

// Empty entries are kept: "a, b," gives "a", "b" and "", and empty text gives one empty name, so
// the result is never empty.
std::vector<std::string> split_channel_list(std::string_view text) {
  std::vector<std::string> names;
  for (;;) {
    const std::size_t comma = text.find(',');
    names.push_back(strip(text.substr(0, comma)));
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace kv3::api_json
