/*
 * Builds the index, status and error bodies as ordered JSON objects, turns them into text, and
 * splits the channel list of a query into names. Absent optional values become null, so the status
 * members are always present.
 */
#include "api/api_json.h"

#include "text/number_parse.h"

namespace kv3::api_json {
namespace {

Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string dump(const Json& body) {
  // Indent -1 gives a single line, false leaves non-ASCII text as UTF-8, and the replace handler
  // keeps invalid bytes from throwing.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json index_object(const std::vector<std::pair<std::string, std::string>>& endpoints_listed) {
  Json endpoints = Json::object();
  for (const auto& [path, text] : endpoints_listed) endpoints[path] = text;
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

Json error_object(std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  return body;
}

std::vector<std::string> split_channel_list(std::string_view text) {
  std::vector<std::string> names;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Without a comma, substr takes the whole rest. Empty text therefore gives one empty name, and
    // "BSP," gives "BSP" and "".
    names.emplace_back(trim_blanks(text.substr(0, comma)));
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace kv3::api_json
