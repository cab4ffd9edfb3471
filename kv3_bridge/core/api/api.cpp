/*
 * Builds the watch API's answers: a handler takes its data from the store, from the cache over it
 * or from fixed content, and returns a complete ApiResponse. Small objects and errors go through
 * Json and a dump, while channel data arrives as text already written. The watch answers also
 * carry their channel count beside the body.
 */
#include "api/api.h"

#include <utility>

#include "api/api_json.h"
#include "api/api_json_writer.h"
#include "api/api_routes.h"
#include "api/watch_preview_page.h"

namespace kv3 {
namespace {

ApiResponse json_response(int status, const api_json::Json& body) {
  ApiResponse response;
  response.status = status;
  response.body = api_json::dump(body);
  return response;
}

// For a body that is already serialised. The content_type stays as ApiResponse sets it, so an
// answer of another type must set its own, as preview_page does.
ApiResponse text_response(int status, std::string body) {
  ApiResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

ApiResponse watch_response(api_json::WatchBody body) {
  // Only the text is moved out of body, so the count read next is still intact.
  ApiResponse response = text_response(200, std::move(body.text));
  response.channels_count = body.channels;
  return response;
}

}  // namespace

WatchApiApp::WatchApiApp(ExpeditionDataStore& data_store, WatchApiGui* gui,
                         RequestLogger on_request, Clock clock)
    : data_store_(data_store), cache_(data_store), gui_(gui), on_request_(std::move(on_request)),
      clock_(std::move(clock)) {}

ApiResponse WatchApiApp::index() const {
  return json_response(200, api_json::index_object(watch_route_index()));
}

ApiResponse WatchApiApp::status() const {
  return json_response(200, api_json::status_object(data_store_.get_status()));
}

ApiResponse WatchApiApp::all_channels() const {
  return text_response(200, *cache_.channels_object());
}

ApiResponse WatchApiApp::get_channel(const std::string& name) const {
  const std::optional<ChannelData> record = data_store_.get_channel(name);
  // One lookup settles both cases, so the channel cannot disappear between a check and a read.
  if (!record) return json_response(404, api_json::error_object("Channel '" + name + "' not found"));
  return text_response(200, api_json::write_channel_record(*record));
}

ApiResponse WatchApiApp::watch_data() const {
  // The channels (from the cache, or a snapshot under the store's lock), then the status
  // record in a second call: the two are not taken together.
  const auto members = cache_.watch_members();
  const StatusRecord status = data_store_.get_status();
  return watch_response({api_json::write_watch_object(status, clock_(), members->text),
                         members->channels});
}

ApiResponse WatchApiApp::watch_custom(const std::string& channels_param) const {
  if (channels_param.empty()) {
    // Refused before the cache or the store is read: an empty list is a 400, not a watch answer
    // without channels.
    return json_response(
        400, api_json::error_object("No channels specified. Use ?channels=BSP,TWS,TWA"));
  }
  const std::vector<std::string> names = api_json::split_channel_list(channels_param);
  // One snapshot serves all the requested names; the status comes from a later call and may be
  // slightly newer.
  const auto snapshot = cache_.snapshot();
  const StatusRecord status = data_store_.get_status();
  return watch_response(api_json::write_custom_watch_object(*snapshot, status, clock_(), names));
}

ApiResponse WatchApiApp::preview_page() const {
  ApiResponse response = text_response(200, std::string(watch_preview_page()));
  // In the policy below, default-src 'none' blocks whatever no other directive opens, so an image
  // or outside script added to the page needs a directive of its own.
  response.content_type = "text/html; charset=utf-8";
  // The page's script and style are inline; it reads only this server's own routes.
  response.headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"}};
  return response;
}

std::shared_ptr<WatchApiApp> create_watch_api(ExpeditionDataStore& data_store, WatchApiGui* gui,
                                              RequestLogger on_request) {
  return std::make_shared<WatchApiApp>(data_store, gui, std::move(on_request));
}

}  // namespace kv3
