/*
 * Turns the Signal K service into entries for the API server's route table. Both routes share one
 * handler, which hands the parts of a request to SignalKService::answer; the stream route adds an
 * upgrade handler that leads to open_signalk_stream. The fallback host is a callback run for each
 * request, so the server's port is read when a request is answered and not when the routes are
 * registered.
 */
#include "signalk/signalk_routes.h"

#include <utility>

namespace kv3::signalk {
namespace {

}  // namespace

std::string fallback_host_for(const std::string& host, int port) {
  const bool wildcard = host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]";
  const std::string name = wildcard ? "127.0.0.1" : host;
  return (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + std::to_string(port);
}

namespace {

std::optional<std::string_view> host_header(const RouteRequest& request) {
  const std::string_view host = request.header("Host");
  // An empty Host counts as none, so the fallback can take its place.
  if (host.empty()) return std::nullopt;
  return host;
}

}  // namespace

std::vector<ApiRoute> signalk_routes(const std::shared_ptr<SignalKService>& service,
                                     std::function<std::string()> fallback_host) {
  const RouteHandler respond = [service, fallback_host](const RouteRequest& request) {
    return service->answer(request.method, request.path, host_header(request), fallback_host(),
                           request.header("Access-Control-Request-Headers"));
  };
  ApiRoute everything;
  everything.methods = ApiMethods::all();
  everything.path = "/signalk";
  everything.match = RouteMatch::prefix;
  everything.respond = respond;

  ApiRoute stream;
  stream.methods = ApiMethods::all();
  stream.path = std::string(STREAM_PATH);
  stream.respond = respond;
  stream.upgrade = [service](const RouteRequest& request, ApiUpgrade& connection) {
    return open_signalk_stream(service, request, connection);
  };
  stream.upgrade_methods = ApiMethods::get;
  return {std::move(stream), std::move(everything)};
}

void add_signalk_routes(ApiServer& server, const std::shared_ptr<SignalKService>& service) {
  const ApiServer* served = &server;  // the routes live in its table: it outlives them
  const auto fallback = [served] { return fallback_host_for(served->host(), served->port()); };
  for (ApiRoute& route : signalk_routes(service, fallback)) {
    server.add_route(std::move(route));
  }
}

}  // namespace kv3::signalk
