/*
 * Describes the watch routes as constant data and turns each entry into an ApiRoute whose handler
 * calls the WatchApiApp. The handlers share ownership of the app, so it lives at least as long as
 * a table holding them. The order of the entries is also the order of the index, both in a built
 * table and in watch_route_index(), which reads the entries directly.
 */
#include "api/api_routes.h"

#include <array>

#include "api/api_json.h"
#include "api/watch_stream_session.h"

namespace kv3 {
namespace {

using Respond = ApiResponse (*)(const WatchApiApp& app, const RouteRequest& request);

// The texts are tested or copied as C strings, so an unused one is "" and must not be null.
struct WatchRoute {
  const char* path;
  RouteMatch match;
  Respond respond;
  bool stream;  // GET opens the event stream; HEAD answers its header
  const char* index_name;
  const char* index_text;
};

// The index lists the server's table (with what was registered beside the watch routes).
ApiResponse index(const WatchApiApp& app, const RouteRequest& request) {
  // A request that did not come through a table has no list to show, so the app's own index
  // answers.
  if (!request.routes) return app.index();
  ApiResponse response;
  response.body = api_json::dump(api_json::index_object(request.routes->index()));
  return response;
}

// The lambdas capture nothing, which lets them convert to plain function pointers and the array be
// constexpr. An entry with an empty index text is still served but not listed, as with "/preview".
constexpr std::array<WatchRoute, 8> WATCH_ROUTES = {{
    {"/", RouteMatch::exact, &index, false, "/", "This information"},
    {"/status", RouteMatch::exact,
     [](const WatchApiApp& app, const RouteRequest&) { return app.status(); }, false, "/status",
     "Connection status"},
    {"/channels", RouteMatch::exact,
     [](const WatchApiApp& app, const RouteRequest&) { return app.all_channels(); }, false,
     "/channels", "All channel data"},
    {"/channel/", RouteMatch::segment,
     [](const WatchApiApp& app, const RouteRequest& request) {
       // The path given to rest() must equal this entry's path: for "/channel/BSP" it leaves
       // "BSP", while a path that does not match would give an empty name.
       return app.get_channel(std::string(request.rest("/channel/")));
     },
     false, "/channel/<name>", "Specific channel data"},
    {"/watch", RouteMatch::exact,
     [](const WatchApiApp& app, const RouteRequest&) { return app.watch_data(); }, false,
     "/watch", "Optimized data for Apple Watch"},
    {"/watch/custom", RouteMatch::exact,
     [](const WatchApiApp& app, const RouteRequest& request) {
       return app.watch_custom(request.query("channels"));
     },
     false, "", ""},
    {"/watch/stream", RouteMatch::exact,
     [](const WatchApiApp&, const RouteRequest&) { return watch_stream_header(); }, true, "", ""},
    {"/preview", RouteMatch::exact,
     [](const WatchApiApp& app, const RouteRequest&) { return app.preview_page(); }, false, "",
     ""},
}};

}  // namespace

void add_watch_routes(ApiRouteTable& table, const std::shared_ptr<WatchApiApp>& app) {
  for (const WatchRoute& watch_route : WATCH_ROUTES) {
    ApiRoute route;
    route.methods = ApiMethods::get | ApiMethods::head;
    route.path = watch_route.path;
    route.match = watch_route.match;
    // Copies the shared pointer and the function pointer, so the handler does not depend on this
    // call's arguments or loop variable.
    route.respond = [app, respond = watch_route.respond](const RouteRequest& request) {
      return respond(*app, request);
    };
    // Only GET is handed to the upgrade handler. HEAD stays with `respond`, which gives the
    // stream's header without opening a stream.
    if (watch_route.stream) {
      route.upgrade = &open_watch_stream;
      route.upgrade_methods = ApiMethods::get;
    }
    route.index_name = watch_route.index_name;
    route.index_text = watch_route.index_text;
    table.add(std::move(route));
  }
}

ApiRouteTable watch_route_table(const std::shared_ptr<WatchApiApp>& app) {
  ApiRouteTable table;
  add_watch_routes(table, app);
  return table;
}

std::vector<std::pair<std::string, std::string>> watch_route_index() {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const WatchRoute& route : WATCH_ROUTES) {
    // There is no fallback to the path here, unlike in ApiRouteTable::index(), so a listed entry
    // needs its index name filled in. Five of the eight entries are listed.
    if (*route.index_text != '\0') listed.emplace_back(route.index_name, route.index_text);
  }
  return listed;
}

}  // namespace kv3
