#pragma once
// A small HTTP/1.1 client for the tests, on Boost.Beast: a kept-alive connection to a port
// of 127.0.0.1, one request at a time, each bounded by a time-out so that a server that
// never answers fails the test instead of hanging it.

#include <chrono>
#include <cstddef>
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

// A GET of an event stream (Server-Sent Events) on a connection of its own: the answer's
// header at once, then the stream's events one by one as the test asks for them. A client
// that never asks reads nothing (a reader that has stopped reading); `receive_buffer_bytes`
// (when not 0) makes its socket's receive buffer small, so the server notices soon.
class EventStreamClient {
 public:
  EventStreamClient(int port, std::string_view target, int receive_buffer_bytes = 0,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~EventStreamClient();
  EventStreamClient(const EventStreamClient&) = delete;
  EventStreamClient& operator=(const EventStreamClient&) = delete;

  // The answer's status and header fields (status 0 when none came); for an answer that is
  // not a stream, also its body.
  const HttpResponse& response() const { return response_; }
  // The data of the next event, or nothing when none comes within the time-out or the
  // server has closed the stream. Comments and fields other than data are skipped.
  std::optional<std::string> next_event(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Everything the stream has sent so far, as received (events, comments, retry); after
  // wait_closed() only what came last.
  const std::string& received() const { return received_; }
  // Reads (and drops) what comes until the server closes the stream: true when it did
  // within the time-out.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void close();

 private:
  struct Connection;
  enum class Read { data, timed_out, closed };
  // Reads once, within `timeout`.
  Read read_more(std::chrono::milliseconds timeout);

  std::unique_ptr<Connection> connection_;
  HttpResponse response_;
  std::string received_;
  std::size_t parsed_ = 0;  // of received_: the events handed out end here
  bool closed_ = false;
};

}  // namespace kv3::test
