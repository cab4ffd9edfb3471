#pragma once
// A small HTTP/1.1 client for the tests, on Boost.Beast: a kept-alive connection to a port
// of 127.0.0.1, one request at a time, each bounded by a time-out so that a server that
// never answers fails the test instead of hanging it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv3::test {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
 public:
  explicit HttpClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The answer, or nothing when none came (refused, closed, timed out: see error()). A
  // connection the server has closed since the last answer is replaced once, as a browser
  // or the watch would.
  std::optional<HttpResponse> request(std::string_view method, std::string_view target,
                                      const HttpHeaders& headers = {}, std::string body = {});
  std::optional<HttpResponse> get(std::string_view target, const HttpHeaders& headers = {}) {
    return request("GET", target, headers);
  }
  std::optional<HttpResponse> head(std::string_view target) { return request("HEAD", target); }
  // Why the last request got no answer.
  const std::string& error() const { return error_; }
  // How often a request went again on a fresh connection.
  int reconnections() const { return reconnections_; }

 private:
  struct Connection;
  std::optional<HttpResponse> exchange(std::string_view method, std::string_view target,
                                       const HttpHeaders& headers, const std::string& body);

  int port_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<Connection> connection_;
  std::string error_;
  int reconnections_ = 0;
};

// One GET on a connection of its own.
std::optional<HttpResponse> http_get(int port, std::string_view target);

}  // namespace kv3::test
