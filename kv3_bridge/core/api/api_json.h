#pragma once
// The small JSON bodies of the watch API (index, status, errors), built from the store's
// copies. Pure functions: any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/data_store.h"

namespace kv3::api_json {

// Members keep the order in which they are added (the store's order for channels).
using Json = nlohmann::ordered_json;

// One line of JSON. Text that is not valid UTF-8 gets U+FFFD; numbers that are not finite
// become null.
std::string dump(const Json& body);

// "endpoints" lists {path, description} in the order given (the route table's).
Json index_object(const std::vector<std::pair<std::string, std::string>>& endpoints);
Json status_object(const StatusRecord& status);
Json error_object(std::string_view message);
// (The channel bodies are written directly, by api_json_writer.h.)

// "BSP, TWS,,x" -> {"BSP", "TWS", "", "x"}: split at every comma, white space stripped.
std::vector<std::string> split_channel_list(std::string_view text);

}  // namespace kv3::api_json
