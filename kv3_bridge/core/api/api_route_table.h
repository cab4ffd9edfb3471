#pragma once
// The API server's routes, one entry each: the methods it answers, the path (exact, a prefix,
// or a prefix and one path segment), the handler, and the text the index ("/") lists for it.
// The one table feeds the dispatch, the 405 answers with their "Allow" field and the index
// body. Built before serving (the watch routes first, then what the program or a benchmark
// registers), then read by the server's I/O threads, several at once, and never changed.
//
// A route answers with an ApiResponse, or it is an upgrade route: its upgrade handler is
// given the connection and either takes it over for good (a session type of its own: the
// event stream, a WebSocket) or declines with the answer to send instead.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.h"

namespace kv3 {

class ApiRouteTable;
struct ApiUpgrade;  // api_upgrade.h: the connection as an upgrade handler gets it

// The methods a route answers. Methods this server does not know are never in a set.
class ApiMethods {
 public:
  // Lower case: Windows' headers define DELETE as a macro.
  enum Method : std::uint8_t {
    get = 1 << 0,
    head = 1 << 1,
    post = 1 << 2,
    put = 1 << 3,
    del = 1 << 4,  // DELETE
    patch = 1 << 5,
    options = 1 << 6,
  };
  constexpr ApiMethods() = default;
  constexpr ApiMethods(Method method) : bits_(method) {}  // NOLINT: a method is a set of one
  static constexpr ApiMethods all() { return from_bits(0x7F); }
  // The method named by a request line ("GET"), or none.
  static ApiMethods parse(std::string_view method);

  constexpr bool contains(ApiMethods methods) const {
    return methods.bits_ != 0 && (bits_ & methods.bits_) == methods.bits_;
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr ApiMethods operator|(ApiMethods other) const { return from_bits(bits_ | other.bits_); }
  friend constexpr ApiMethods operator|(Method a, Method b) { return ApiMethods(a) | b; }
  // "GET, HEAD": the value of a 405's "Allow" field.
  std::string allow_text() const;

 private:
  static constexpr ApiMethods from_bits(unsigned bits) {
    ApiMethods methods;
    methods.bits_ = static_cast<std::uint8_t>(bits);
    return methods;
  }

  std::uint8_t bits_ = 0;
};

// How a route's path is matched against a request's decoded path.
enum class RouteMatch {
  exact,    // the path itself
  prefix,   // the path, or the path followed by "/" and anything ("/signalk", "/signalk/v1")
  segment,  // the path (ending in "/") followed by one non-empty segment ("/channel/BSP")
};

// A request as a handler sees it. Valid during the handler's call only.
struct RouteRequest {
  using HeaderLookup = std::string_view (*)(const void* fields, std::string_view name);

  std::string_view method;
  std::string_view target;  // as received, in origin form ("/channel/Depth%20(m)?x=1")
  std::string path;         // percent-decoded, without the query
  std::string_view body;
  std::string_view client_ip;
  const ApiRouteTable* routes = nullptr;  // the table that dispatched it
  // Header fields, through the HTTP layer that read them (none when absent).
  HeaderLookup lookup = nullptr;
  const void* fields = nullptr;

  // The value of a header field (case-insensitive name), or empty.
  std::string_view header(std::string_view name) const {
    return lookup ? lookup(fields, name) : std::string_view();
  }
  // A query parameter as /watch/custom reads it, or empty.
  std::string query(std::string_view name) const;
  // What follows a prefix or segment route's path ("BSP" of "/channel/BSP").
  std::string_view rest(const std::string& route_path) const;
};

using RouteHandler = std::function<ApiResponse(const RouteRequest&)>;
// Takes the connection over (nothing returned: the connection is the handler's now), or
// declines with an answer; after a declined upgrade the connection closes.
using UpgradeHandler = std::function<std::optional<ApiResponse>(const RouteRequest&, ApiUpgrade&)>;

struct ApiRoute {
  ApiMethods methods;
  std::string path;
  RouteMatch match = RouteMatch::exact;
  RouteHandler respond;
  // Set on an upgrade route, for the methods in `upgrade_methods`; the other methods of
  // `methods` go to `respond` (a HEAD of the event stream, say).
  UpgradeHandler upgrade;
  ApiMethods upgrade_methods;
  // What the index lists for it, under `index_name` (or its path when that is empty);
  // unlisted when `index_text` is empty.
  std::string index_text;
  std::string index_name;
};

// What the table makes of a method and a decoded path.
struct RouteLookup {
  const ApiRoute* route = nullptr;  // the route that answers, or none
  int status = 0;                   // when none: 404, or 405 with `allow`
  ApiMethods allow;
};

class ApiRouteTable {
 public:
  // Before serving only. Among routes that match a path, an exact one goes first, then
  // the longest prefix; the first registered of equals. A route that matches the path but
  // not the method yields to the next one that takes both.
  void add(ApiRoute route);

  RouteLookup find(std::string_view method, const std::string& path) const;
  // The answer of the route found (its `respond`, also for an upgrade route), or the
  // table's 404 / 405. What a handler throws goes to the caller.
  ApiResponse answer(const RouteLookup& lookup, const RouteRequest& request) const;
  ApiResponse answer(const RouteRequest& request) const {
    return answer(find(request.method, request.path), request);
  }
  // {name, text} of each listed route, in the order registered.
  std::vector<std::pair<std::string, std::string>> index() const;
  const std::vector<ApiRoute>& routes() const { return routes_; }

 private:
  static bool matches(const ApiRoute& route, const std::string& path);
  static std::size_t rank(const ApiRoute& route);

  std::vector<ApiRoute> routes_;  // in the order they are tried
  std::vector<std::size_t> index_order_;  // into routes_, in the order registered
};

// {"error": "..."} with the status's text: the table's 404 and 405 and the server's own
// refusals. A 405 says which methods the path takes.
ApiResponse api_error_response(int status);
ApiResponse method_not_allowed_response(ApiMethods allow);

}  // namespace kv3
