#pragma once
// The Signal K routes of an API server: "/signalk" and everything below it (the discovery
// document, the REST model, a JSON 404 for the rest, CORS preflight), and the WebSocket
// stream "/signalk/v1/stream", an upgrade route whose connection becomes a Signal K stream
// session (signalk_stream_session.cpp). Registered before the server starts.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/api_route_table.h"
#include "api/api_server.h"
#include "signalk/signalk_service.h"

namespace kv3::signalk {

inline constexpr std::string_view STREAM_PATH = "/signalk/v1/stream";

// The routes of `service`; `fallback_host` gives the host[:port] the discovery document
// names when a request's Host header cannot be used.
std::vector<ApiRoute> signalk_routes(const std::shared_ptr<SignalKService>& service,
                                     std::function<std::string()> fallback_host);
// The routes on `server`, the fallback being the server's address and bound port
// (127.0.0.1 for a wildcard address). Before server.start().
void add_signalk_routes(ApiServer& server, const std::shared_ptr<SignalKService>& service);
// "host:port" of a server on `host` and `port`; a wildcard address gives 127.0.0.1.
std::string fallback_host_for(const std::string& host, int port);

// The upgrade handler of the stream: takes the connection over as a WebSocket, or declines
// (not a WebSocket handshake: 400; the limit of clients reached: 503), each with CORS.
std::optional<ApiResponse> open_signalk_stream(const std::shared_ptr<SignalKService>& service,
                                               const RouteRequest& request,
                                               ApiUpgrade& connection);

}  // namespace kv3::signalk
