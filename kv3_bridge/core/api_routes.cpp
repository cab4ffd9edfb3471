#include "core/api_routes.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "core/api_error_text.h"
#include "core/api_json.h"

namespace kv3::api_routes {
namespace {

// The route fills this in for the hook that runs next on the same thread for the same
// request (httplib runs handler and post-routing hook back to back on one thread).
thread_local std::optional<int> route_channels_count;

void send(httplib::Response& res, ApiResponse response) {
  route_channels_count = response.channels_count;
  res.status = response.status;
  res.set_content(std::move(response.body), response.content_type.c_str());
}

void set_error_body(httplib::Response& res) {
  res.set_content(api_json::dump(api_json::error_object(api_error_text(res.status))),
                  "application/json");
}

bool is_route_path(const std::string& path) {
  static const std::regex channel(R"(/channel/[^/]+)");
  return path == "/" || path == "/status" || path == "/channels" || path == "/watch" ||
         path == "/watch/custom" || std::regex_match(path, channel);
}

// Only GET (and HEAD, which httplib answers with the GET route) is served; any other method
// on a route's path is 405 with the methods that are allowed, elsewhere 404.
httplib::Server::HandlerResponse reject_other_methods(const httplib::Request& req,
                                                      httplib::Response& res) {
  route_channels_count.reset();
  if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
  res.status = is_route_path(req.path) ? 405 : 404;
  if (res.status == 405) res.set_header("Allow", "GET, HEAD");
  set_error_body(res);
  return httplib::Server::HandlerResponse::Handled;
}

void install_routes(httplib::Server& server, const std::shared_ptr<WatchApiApp>& app) {
  server.Get("/", [app](const httplib::Request&, httplib::Response& res) { send(res, app->index()); });
  server.Get("/status", [app](const httplib::Request&, httplib::Response& res) {
    send(res, app->status());
  });
  server.Get("/channels", [app](const httplib::Request&, httplib::Response& res) {
    send(res, app->all_channels());
  });
  server.Get(R"(/channel/([^/]+))", [app](const httplib::Request& req, httplib::Response& res) {
    send(res, app->get_channel(req.matches[1].str()));
  });
  server.Get("/watch", [app](const httplib::Request&, httplib::Response& res) {
    send(res, app->watch_data());
  });
  server.Get("/watch/custom", [app](const httplib::Request& req, httplib::Response& res) {
    send(res, app->watch_custom(req.get_param_value("channels")));
  });
}

void install_hook(httplib::Server& server, const std::shared_ptr<WatchApiApp>& app) {
  // Every response passes here, the server's own 404/405/400 included, so a client that
  // asks for the wrong thing shows in the Tx console and the statistics too.
  server.set_post_routing_handler([app](const httplib::Request& req, httplib::Response& res) {
    ApiResponse response;
    response.status = res.status;
    response.content_type = res.get_header_value("Content-Type");
    response.body = std::move(res.body);
    response.channels_count = std::exchange(route_channels_count, std::nullopt);
    app->log_request(req.remote_addr, req.method, req.path, response);
    res.body = std::move(response.body);
  });
}

void install_error_handling(httplib::Server& server) {
  server.set_pre_routing_handler(reject_other_methods);
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        set_error_body(res);
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                  std::exception_ptr) {
    res.status = 500;
    set_error_body(res);
  });
  // The request lines reach the operator through the hook; the server itself reports
  // only its own failures.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    if (res.status >= 500) {
      std::fprintf(stderr, "watch API: %s %s -> %d\n", req.method.c_str(), req.path.c_str(),
                   res.status);
    }
  });
}

}  // namespace

void install(httplib::Server& server, std::shared_ptr<WatchApiApp> app) {
  install_routes(server, app);
  install_hook(server, app);
  install_error_handling(server);
}

void install_constant_route(httplib::Server& server, std::size_t bytes) {
  const std::string head = "{\"pad\":\"";
  const std::string tail = "\"}";
  const std::size_t fill = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  const std::string body = head + std::string(fill, 'x') + tail;
  server.Get("/bench/constant", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
}

}  // namespace kv3::api_routes
