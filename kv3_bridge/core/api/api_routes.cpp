#include "api/api_routes.h"

#include <utility>

#include "api/api_error_text.h"
#include "api/api_json.h"
#include "api/api_request_target.h"

namespace kv3 {
namespace {

constexpr std::string_view channel_prefix = "/channel/";
constexpr std::string_view stream_path = "/watch/stream";

// "/channel/{name}": one non-empty path segment after the prefix.
std::optional<std::string> channel_name(const std::string& path) {
  if (path.size() <= channel_prefix.size() || path.compare(0, channel_prefix.size(), channel_prefix) != 0) {
    return std::nullopt;
  }
  std::string name = path.substr(channel_prefix.size());
  if (name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

bool is_route_path(const std::string& path) {
  return path == "/" || path == "/status" || path == "/channels" || path == "/watch" ||
         path == "/watch/custom" || path == stream_path || path == "/preview" ||
         channel_name(path).has_value();
}

}  // namespace

ApiResponse api_error_response(int status) {
  ApiResponse response;
  response.status = status;
  response.body = api_json::dump(api_json::error_object(api_error_text(status)));
  return response;
}

ApiRoutes::ApiRoutes(std::shared_ptr<WatchApiApp> app) : app_(std::move(app)) {}

RoutedRequest ApiRoutes::dispatch(std::string_view method, std::string_view target) const {
  RoutedRequest routed;
  routed.path = api_target::decoded_path(target);
  const bool read = method == "GET" || method == "HEAD";
  if (read && routed.path == stream_path) {
    return stream(std::move(routed.path), target, method == "HEAD");
  }
  if (read) {
    routed.response = get(routed.path, target);
  } else {
    routed.response = api_error_response(is_route_path(routed.path) ? 405 : 404);
  }
  return routed;
}

ApiResponse ApiRoutes::get(const std::string& path, std::string_view target) const {
  if (path == "/watch") return app_->watch_data();
  if (path == "/watch/custom") {
    return app_->watch_custom(api_target::query_parameter(target, "channels"));
  }
  if (path == "/channels") return app_->all_channels();
  if (path == "/preview") return app_->preview_page();
  if (path == "/status") return app_->status();
  if (path == "/") return app_->index();
  if (const auto name = channel_name(path)) return app_->get_channel(*name);
  if (constant_body_ && path == "/bench/constant") {
    ApiResponse response;
    response.body = *constant_body_;
    return response;
  }
  return api_error_response(404);
}

// A missing or empty "channels" asks for the whole watch object (for the stream the
// parameter is optional).
RoutedRequest ApiRoutes::stream(std::string path, std::string_view target, bool head) const {
  RoutedRequest routed;
  routed.path = std::move(path);
  routed.response.content_type = "text/event-stream";
  routed.response.headers = {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
  if (head) return routed;  // the header a GET would have had, and no stream
  const std::string channels = api_target::query_parameter(target, "channels");
  routed.stream.emplace();
  if (!channels.empty()) *routed.stream = api_json::split_channel_list(channels);
  return routed;
}

void ApiRoutes::add_constant_route(std::size_t bytes) {
  const std::string head = "{\"pad\":\"";
  const std::string tail = "\"}";
  const std::size_t fill = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  constant_body_ = head + std::string(fill, 'x') + tail;
}

}  // namespace kv3
