#pragma once
// The watch API's routes as a plain dispatch on the request's method and decoded path: the
// GET routes (HEAD is answered like GET), 405 for other methods on a route's path and 404
// elsewhere, each with a JSON body. "/watch/stream" is only recognised here: the server
// opens the stream. Built before serving, then read by the server's I/O
// threads, several at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"

namespace kv3 {

// A request as the routes answered it: the decoded path (for the after-response hook) and
// the response.
struct RoutedRequest {
  std::string path;
  ApiResponse response;
  // Set for a GET of the event stream, which the server then opens: the channels it holds
  // (as /watch/custom reads them), or absent for the whole watch object. `response` is
  // then the stream's header (status 200, text/event-stream, no body).
  std::optional<std::optional<std::vector<std::string>>> stream;
};

class ApiRoutes {
 public:
  explicit ApiRoutes(std::shared_ptr<WatchApiApp> app);

  // `target` is the request target as received ("/channel/Depth%20(m)?x=1").
  RoutedRequest dispatch(std::string_view method, std::string_view target) const;
  WatchApiApp& app() const { return *app_; }

  // "/bench/constant": a fixed JSON body of `bytes` bytes (at least a few), so a benchmark
  // can tell the server's own cost from the routes'. Before serving only.
  void add_constant_route(std::size_t bytes);

 private:
  ApiResponse get(const std::string& path, std::string_view target) const;
  RoutedRequest stream(std::string path, std::string_view target, bool head) const;

  std::shared_ptr<WatchApiApp> app_;
  std::optional<std::string> constant_body_;
};

// {"error": "..."} with the status's text: the routes' 404 and 405 and the server's own
// refusals.
ApiResponse api_error_response(int status);

}  // namespace kv3
