/*
 * Keeps the routes sorted by rank, so that dispatch is a walk from the front that stops at the
 * first route taking both path and method. Routes that match the path alone add their methods to
 * the 405's "Allow" set on the way. A second list of positions remembers the registration order
 * for the index, and add() has to keep it in step with the sorted one.
 */
#include "api/api_route_table.h"

#include <algorithm>
#include <array>

#include "api/api_error_text.h"
#include "api/api_json.h"
#include "api/api_request_target.h"

namespace kv3 {
namespace {

struct MethodName {
  ApiMethods::Method method;
  std::string_view name;
};

// In the order an "Allow" field lists them.
constexpr std::array<MethodName, 7> METHOD_NAMES = {{
    {ApiMethods::get, "GET"},
    {ApiMethods::head, "HEAD"},
    {ApiMethods::post, "POST"},
    {ApiMethods::put, "PUT"},
    {ApiMethods::del, "DELETE"},
    {ApiMethods::patch, "PATCH"},
    {ApiMethods::options, "OPTIONS"},
}};

bool starts_with(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

}  // namespace

// The comparison is case-sensitive. An unknown method gives the empty set, which contains()
// reports as absent from every route, so find() answers it with 405 on a known path and 404
// elsewhere.
ApiMethods ApiMethods::parse(std::string_view method) {
  for (const MethodName& known : METHOD_NAMES) {
    if (known.name == method) return known.method;
  }
  return {};
}

std::string ApiMethods::allow_text() const {
  std::string text;
  for (const MethodName& known : METHOD_NAMES) {
    if (!contains(known.method)) continue;
    if (!text.empty()) text += ", ";
    text += known.name;
  }
  return text;
}

std::string RouteRequest::query(std::string_view name) const {
  return api_target::query_parameter(target, name);
}

// The view points into `path`, not into the argument, so a temporary `route_path` is fine. One
// slash is dropped, which gives "v1" for "/signalk/v1" whether the route is "/signalk" or
// "/signalk/".
std::string_view RouteRequest::rest(const std::string& route_path) const {
  std::string_view rest(path);
  if (!starts_with(rest, route_path)) return {};
  rest.remove_prefix(route_path.size());
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest;
}

void ApiRouteTable::add(ApiRoute route) {
  const std::size_t rank_of_new = rank(route);
  // Before the first route it outranks: exact routes, then the longer prefixes.
  const auto at = std::find_if(routes_.begin(), routes_.end(),
                               [&](const ApiRoute& old) { return rank(old) < rank_of_new; });
  const auto position = static_cast<std::size_t>(at - routes_.begin());
  // Routes from the insertion point on move up by one, so their positions must too. With the watch
  // routes, "/channel/" sits at 3 when the exact "/watch" is inserted there: {0, 1, 2, 3} becomes
  // {0, 1, 2, 4, 3}.
  for (std::size_t& index : index_order_) {
    if (index >= position) ++index;
  }
  index_order_.push_back(position);
  routes_.insert(at, std::move(route));
}

// Exact routes above every other; prefixes and segments by length.
std::size_t ApiRouteTable::rank(const ApiRoute& route) {
  return route.match == RouteMatch::exact ? SIZE_MAX : route.path.size();
}

bool ApiRouteTable::matches(const ApiRoute& route, const std::string& path) {
  switch (route.match) {
    case RouteMatch::exact:
      return path == route.path;
    case RouteMatch::prefix:
      // The character after the prefix must be a slash, so "/signalk" does not take "/signalkx".
      // Indexing it is in range because an equal length was accepted just before.
      return starts_with(path, route.path) &&
             (path.size() == route.path.size() || route.path.ends_with('/') ||
              path[route.path.size()] == '/');
    case RouteMatch::segment:
      // The longer size rules out an empty segment, and a further slash rules out a second one:
      // "/channel/" takes neither "/channel/" nor "/channel/a/b".
      return path.size() > route.path.size() && starts_with(path, route.path) &&
             path.find('/', route.path.size()) == std::string::npos;
  }
  return false;
}

RouteLookup ApiRouteTable::find(std::string_view method, const std::string& path) const {
  const ApiMethods asked = ApiMethods::parse(method);
  RouteLookup lookup;
  bool path_known = false;
  for (const ApiRoute& route : routes_) {
    if (!matches(route, path)) continue;
    if (route.methods.contains(asked)) {
      // Points into `routes_`, so a later add() would invalidate it.
      lookup.route = &route;
      return lookup;
    }
    path_known = true;
    lookup.allow = lookup.allow | route.methods;
  }
  lookup.status = path_known ? 405 : 404;
  return lookup;
}

ApiResponse ApiRouteTable::answer(const RouteLookup& lookup, const RouteRequest& request) const {
  if (!lookup.route) {
    return lookup.status == 405 ? method_not_allowed_response(lookup.allow)
                                : api_error_response(lookup.status);
  }
  // Calling an empty std::function would throw; a route registered without `respond` answers 404
  // here.
  if (!lookup.route->respond) return api_error_response(404);
  return lookup.route->respond(request);
}

std::vector<std::pair<std::string, std::string>> ApiRouteTable::index() const {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const std::size_t position : index_order_) {
    const ApiRoute& route = routes_[position];
    if (route.index_text.empty()) continue;
    listed.emplace_back(route.index_name.empty() ? route.path : route.index_name, route.index_text);
  }
  return listed;
}

ApiResponse api_error_response(int status) {
  ApiResponse response;
  response.status = status;
  response.body = api_json::dump(api_json::error_object(api_error_text(status)));
  return response;
}

ApiResponse method_not_allowed_response(ApiMethods allow) {
  ApiResponse response = api_error_response(405);
  response.headers.emplace_back("Allow", allow.allow_text());
  return response;
}

}  // namespace kv3
