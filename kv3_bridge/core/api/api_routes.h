#pragma once
// The watch API's routes over a WatchApiApp, as entries of the route table: "/", "/status",
// "/channels", "/channel/{name}", "/watch", "/watch/custom", the event stream
// "/watch/stream" (an upgrade route: its connection becomes a WatchStreamSession) and
// "/preview". Each answers GET and HEAD (answered like GET, without the body). Built before
// serving; the handlers run on the server's I/O threads, several at once.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/api_route_table.h"

namespace kv3 {

// Adds the watch routes, answered by `app`, in the order the index lists them.
void add_watch_routes(ApiRouteTable& table, const std::shared_ptr<WatchApiApp>& app);
ApiRouteTable watch_route_table(const std::shared_ptr<WatchApiApp>& app);

// {path, text} of each route the index lists, as a table of the watch routes alone has it.
std::vector<std::pair<std::string, std::string>> watch_route_index();

}  // namespace kv3
