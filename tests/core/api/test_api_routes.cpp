// The route table without sockets: which method and path get which answer, the 405's
// "Allow", the index body, and routes registered beside the watch routes (prefixes, an
// OPTIONS answer, an upgrade route).
#include "api/api_routes.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/api_request_target.h"

namespace kv3 {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Builds a request without a socket: the target stays raw for the query, while the path is decoded
// for the lookup. The request points at the table, which therefore has to outlive it.
RouteRequest request_for(const ApiRouteTable& table, std::string_view method,
                         std::string_view target) {
  RouteRequest request;
  request.method = method;
  request.target = target;
  request.path = api_target::decoded_path(target);
  request.routes = &table;
  return request;
}

class RouteTableTest : public ::testing::Test {
 protected:
  RouteTableTest() {
    // One known channel, so that "/channel/BSP" and "/watch/custom?channels=BSP" have something to
    // answer with.
    store_.update_channel_string("BSP", "6.5");
    app_ = create_watch_api(store_);
    table_ = watch_route_table(app_);
  }

  // What a server answers: the upgrade routes' upgrade methods as "upgrade", else the status.
  std::string outcome(std::string_view method, std::string_view target) const {
    const RouteRequest request = request_for(table_, method, target);
    const RouteLookup lookup = table_.find(request.method, request.path);
    // An upgrade route may take more methods than it upgrades: GET /watch/stream gives "upgrade",
    // while HEAD goes on to the plain answer with 200. An unknown method parses to the empty set,
    // which contains() rejects.
    if (lookup.route && lookup.route->upgrade &&
        lookup.route->upgrade_methods.contains(ApiMethods::parse(method))) {
      return "upgrade";
    }
    return std::to_string(table_.answer(lookup, request).status);
  }

  // The order matters: the store is built from the catalogue and the app from the store, so they
  // are destroyed the other way round.
  ChannelCatalogue catalogue_;
  ExpeditionDataStore store_{catalogue_};
  std::shared_ptr<WatchApiApp> app_;
  ApiRouteTable table_;
};

struct RouteCase {
  std::string method;
  std::string target;
  std::string outcome;
};

// GoogleTest finds this by the type's namespace and uses it in PrintToString, so a failed case
// reads like "GET /watch -> 200".
void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.method << " " << c.target << " -> " << c.outcome;
}

TEST_F(RouteTableTest, EachMethodAndPathGetsItsAnswer) {
  // A path that no route takes gives 404 whatever the method, as PUT /nowhere shows; 405 needs a
  // path that a route does take. "/channel/bsp" ends in 404 as well, but there the route matches
  // and the channel is missing, since names are compared with their case.
  const std::vector<RouteCase> cases = {
      {"GET", "/", "200"},
      {"HEAD", "/", "200"},
      {"GET", "/status", "200"},
      {"GET", "/channels", "200"},
      {"GET", "/channel/BSP", "200"},
      {"GET", "/channel/bsp", "404"},
      {"GET", "/channel/Depth%20(m)", "404"},
      {"GET", "/channel/", "404"},
      {"GET", "/channel/a/b", "404"},
      {"GET", "/channel/a%2Fb", "404"},
      {"POST", "/channel/a/b", "404"},
      {"GET", "/watch", "200"},
      {"GET", "/watch?x=1", "200"},
      {"GET", "/watch/", "404"},
      {"GET", "/watch/custom?channels=BSP", "200"},
      {"GET", "/watch/custom", "400"},
      {"GET", "/watch/stream", "upgrade"},
      {"HEAD", "/watch/stream", "200"},
      {"POST", "/watch/stream", "405"},
      {"GET", "/preview", "200"},
      {"POST", "/preview", "405"},
      {"POST", "/watch", "405"},
      {"PUT", "/status", "405"},
      {"DELETE", "/channel/BSP", "405"},
      {"OPTIONS", "/watch", "405"},
      {"BREW", "/watch", "405"},
      {"PUT", "/nowhere", "404"},
      {"GET", "/nowhere", "404"},
      {"GET", "/bench/constant", "404"},
      {"GET", "", "404"},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(outcome(c.method, c.target), c.outcome) << ::testing::PrintToString(c);
  }
}

TEST_F(RouteTableTest, A405NamesTheMethodsOfThePath) {
  const RouteRequest post = request_for(table_, "POST", "/preview");
  // No lookup is passed in, so this form finds the route itself.
  const ApiResponse answer = table_.answer(post);
  EXPECT_EQ(answer.status, 405);
  EXPECT_EQ(answer.body, R"({"error":"Method not allowed"})");
  EXPECT_THAT(answer.headers, ElementsAre(Pair("Allow", "GET, HEAD")));
  EXPECT_EQ(table_.answer(request_for(table_, "GET", "/nowhere")).body, R"({"error":"Not found"})");
}

TEST_F(RouteTableTest, TheIndexListsItsFiveEndpointsAsEver) {
  // Compared as text, so the order of the endpoints and the spacing count as well. Routes such as
  // /preview and /watch/custom are served but not listed.
  const std::string index =
      R"({"name":"Kestrova3 Bridge","version":"1.0.0","endpoints":{"/":"This information",)"
      R"("/status":"Connection status","/channels":"All channel data",)"
      R"("/channel/<name>":"Specific channel data","/watch":"Optimized data for Apple Watch"}})";
  EXPECT_EQ(table_.answer(request_for(table_, "GET", "/")).body, index);
  EXPECT_EQ(app_->index().body, index);
}

// What another part of the program registers: a prefix with its own CORS answers and
// OPTIONS preflight, an upgrade route inside it, and a listed route.
TEST_F(RouteTableTest, RegisteredRoutesTakeTheirPathsAndLeaveTheOthers) {
  ApiRoute prefix;
  prefix.methods = ApiMethods::get | ApiMethods::head | ApiMethods::options;
  prefix.path = "/signalk";
  prefix.match = RouteMatch::prefix;
  prefix.respond = [](const RouteRequest& request) {
    ApiResponse response;
    response.status = request.method == "OPTIONS" ? 204 : 200;
    // rest() leaves out the prefix and the slash after it: "/signalk/v1/api/x" gives "v1/api/x",
    // which is checked below.
    response.body = std::string(request.rest("/signalk"));
    response.headers = {{"Access-Control-Allow-Origin", "*"}};
    return response;
  };
  prefix.index_text = "Signal K";
  table_.add(prefix);
  ApiRoute upgrade;
  upgrade.methods = ApiMethods::get;
  upgrade.path = "/signalk/v1/stream";
  // outcome() checks that this handler is set and does not call it, so an empty result is enough
  // here.
  upgrade.upgrade = [](const RouteRequest&, ApiUpgrade&) { return std::optional<ApiResponse>(); };
  upgrade.upgrade_methods = ApiMethods::get;
  // Added after the prefix that covers the same path, yet GET has to reach this route: the exact
  // path wins over the order of registration.
  table_.add(upgrade);

  // A prefix ends at a segment, so "/signalkx" is not inside "/signalk".
  const std::vector<RouteCase> cases = {
      {"GET", "/signalk", "200"},
      {"GET", "/signalk/v1/api/", "200"},
      {"OPTIONS", "/signalk/v1/api/vessels/self", "204"},
      {"POST", "/signalk/v1/api/", "405"},
      {"GET", "/signalkx", "404"},
      {"GET", "/signalk/v1/stream", "upgrade"},
      {"OPTIONS", "/signalk/v1/stream", "204"},  // the prefix's preflight answer
      {"GET", "/watch", "200"},
      {"POST", "/preview", "405"},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(outcome(c.method, c.target), c.outcome) << ::testing::PrintToString(c);
  }
  EXPECT_EQ(table_.answer(request_for(table_, "GET", "/signalk/v1/api/x")).body, "v1/api/x");
  const ApiResponse post = table_.answer(request_for(table_, "POST", "/signalk/v1/stream"));
  // The path is covered by two routes, and "Allow" joins their methods, naming GET once.
  EXPECT_THAT(post.headers, ElementsAre(Pair("Allow", "GET, HEAD, OPTIONS")));
  EXPECT_THAT(table_.index().back(), Pair("/signalk", "Signal K"));
  // The five built-in entries and the prefix; the upgrade route has no index text and stays out.
  EXPECT_EQ(table_.index().size(), 6u);
}

TEST(ApiMethodsTest, ParsesKnownMethodsAndListsThemInOrder) {
  EXPECT_TRUE(ApiMethods::parse("BREW").empty());
  EXPECT_TRUE(ApiMethods::parse("get").empty());  // methods are case-sensitive
  EXPECT_TRUE((ApiMethods::get | ApiMethods::del).contains(ApiMethods::parse("DELETE")));
  // The empty set counts as contained in no set. Otherwise an unknown method, which parses to the
  // empty set, would pass the checks for a route's methods.
  EXPECT_FALSE(ApiMethods::all().contains(ApiMethods()));
  // The text has a fixed order, whatever order the methods were joined in.
  EXPECT_EQ((ApiMethods::options | ApiMethods::get | ApiMethods::head).allow_text(),
            "GET, HEAD, OPTIONS");
  EXPECT_EQ(ApiMethods::all().allow_text(), "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
}

}  // namespace
}  // namespace kv3
