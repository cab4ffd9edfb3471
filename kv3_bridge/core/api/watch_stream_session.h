#pragma once
// The event stream "/watch/stream" on its own connection: once the route has read the
// request, the connection is handed over to a WatchStreamSession (watch_stream_session.cpp),
// which writes what the hub's stream holds until the client hangs up, reads too slowly, or
// the server stops. It never reads another request.

#include <optional>

#include "api/api.h"
#include "api/api_route_table.h"

namespace kv3 {

// The header of the stream's answer: status 200, "text/event-stream", no body (what HEAD
// gets, and what a stream begins with).
ApiResponse watch_stream_header();

// The upgrade handler of "/watch/stream": opens a stream of the server's hub ("channels" as
// /watch/custom reads them; missing or empty: the whole watch object) and takes the
// connection over. Beyond the hub's limit of open streams it declines with 503.
std::optional<ApiResponse> open_watch_stream(const RouteRequest& request, ApiUpgrade& connection);

}  // namespace kv3
