/*
 * Answers plain HTTP requests below /signalk and owns the model cache and the stream hub, which
 * work on the same store. answer() settles preflights and refused methods first, then chooses by
 * path between the discovery document, a hint for the stream, the REST tree and a 404. The REST
 * part tries a cheap lookup of a single leaf before it falls back on the full JSON tree. Each
 * answer passes through allow_any_origin, errors included, so a web page from another origin can
 * read them too.
 */
#include "signalk/signalk_service.h"

#include <utility>
#include <vector>

#include "signalk/signalk_documents.h"

namespace kv3::signalk {
namespace {

constexpr std::string_view API_PREFIX = "/signalk/v1/api";

ApiResponse json_response(int status, std::string body) {
  ApiResponse response;
  response.status = status;
  response.body = std::move(body);
  allow_any_origin(response);
  return response;
}

// "/vessels/self/navigation/" -> {"vessels", "self", "navigation"}; empty segments dropped.
std::vector<std::string> segments_of(std::string_view rest) {
  std::vector<std::string> out;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    // With no slash left the count is npos, which takes the rest of the text, so the last segment
    // needs no case of its own. "/vessels//self/" gives {"vessels", "self"}.
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// Letters, digits and the few signs header names use: what a preflight may echo back.
bool is_header_list(std::string_view text) {
  // Line ends and colons fail the test below, so an echoed list cannot begin another header. Empty
  // text passes, which is why the caller checks for it separately.
  if (text.size() > 512) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == ',' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void allow_any_origin(ApiResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

SignalKService::SignalKService(std::shared_ptr<WatchApiApp> app, const ChannelCatalogue& catalogue,
                               std::string self_urn, ServiceOptions options)
    : app_(std::move(app)), options_(std::move(options)) {
  models_ = std::make_shared<ModelCache>(app_->data_store(), catalogue, std::move(self_urn));
  StreamHubOptions streams = options_.streams;
  // Replaces any version set in options.streams, so the hello and the discovery document name the
  // same one.
  streams.program_version = options_.program_version;
  hub_ = StreamHub::create(app_->data_store(), models_, std::move(streams));
}

// Ends the streams while app_ and its store still exist, even when something else still holds the
// hub.
SignalKService::~SignalKService() { hub_->stop(); }

ApiResponse SignalKService::answer(std::string_view method, const std::string& path,
                                   std::optional<std::string_view> host_header,
                                   const std::string& fallback_host,
                                   std::string_view requested_headers) const {
  if (method == "OPTIONS") {
    ApiResponse response;
    response.status = 204;
    // A 204 has no body, so it names no content type.
    response.content_type.clear();
    allow_any_origin(response);
    response.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    response.headers.emplace_back(
        "Access-Control-Allow-Headers",
        is_header_list(requested_headers) && !requested_headers.empty()
            ? std::string(requested_headers)
            : std::string("Content-Type, Authorization"));
    response.headers.emplace_back("Access-Control-Max-Age", "86400");
    return response;
  }
  if (method != "GET" && method != "HEAD") {
    ApiResponse response = json_response(405, error_body("Method not allowed"));
    response.headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
    return response;
  }
  if (path == "/signalk" || path == "/signalk/") return discovery(host_header, fallback_host);
  if (path == "/signalk/v1/stream") {
    return json_response(400, error_body("The stream is a WebSocket: open it with ws://"));
  }
  // The added slash keeps longer names out: "/signalk/v1/api/vessels" matches, "/signalk/v1/apis"
  // goes on to the 404.
  if (path == API_PREFIX || path.starts_with(std::string(API_PREFIX) + "/")) return rest(path);
  return json_response(404, error_body("Not found"));
}

ApiResponse SignalKService::refusal(int status, std::string_view message) const {
  return json_response(status, error_body(message));
}

ApiResponse SignalKService::discovery(std::optional<std::string_view> host_header,
                                      const std::string& fallback_host) const {
  const std::string host = advertised_host(host_header, fallback_host);
  return json_response(200, discovery_document(host, options_.program_version));
}

ApiResponse SignalKService::rest(const std::string& path) const {
  // Held until the answer is built: the leaf pointer and the text below belong to this entry, and
  // the cache may move to a newer one meanwhile.
  const auto entry = models_->current();
  const std::vector<std::string> segments = segments_of(std::string_view(path).substr(API_PREFIX.size()));
  if (segments.empty()) return json_response(200, entry->full_text());
  // A leaf straight from the model, without the whole tree.
  if (segments.size() > 2 && segments[0] == "vessels" &&
      (segments[1] == "self" || segments[1] == entry->self_urn)) {
    std::string dotted;
    // Joins the segments after the vessel with dots: vessels/self/navigation/position looks up
    // "navigation.position". When that finds no leaf, the same segments are tried on the full
    // tree.
    for (std::size_t i = 2; i < segments.size(); ++i) dotted += (i > 2 ? "." : "") + segments[i];
    if (const Leaf* leaf = entry->model.find(dotted)) return json_response(200, dump(leaf_object(*leaf)));
  }
  if (auto part = model_part(entry->full(), segments, entry->self_urn)) {
    return json_response(200, dump(*part));
  }
  return json_response(404, error_body("No data at " + path));
}

}  // namespace kv3::signalk
