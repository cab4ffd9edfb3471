#pragma once
// Serves a WatchApiApp over HTTP on one address and port (Boost.Beast on Boost.Asio): a
// small pool of I/O threads, each running an io_context of its own (the acceptor on the
// first, the connections spread over all of them in turn), a session per connection on a
// strand of its own, so that no thread ever waits on a client. Created, started and stopped
// on the GUI thread; stop() or the destructor ends the threads and waits for them.
// The port is bound exclusively: a second server on a served port fails to start and the
// first goes on serving.
//
// The routes are a table (api_routes.h has the watch API's, api_route_table.h the rules);
// others are registered with add_route() before start().
//
// "/watch/stream" is an event stream of the watch object (Server-Sent Events) that stays
// open until the client leaves, reads too slowly or the server stops; beyond the limit of
// open streams it is answered 503 {"error": "Too many open streams"}. A stream passes the
// hook once when it opens and once when it ends, not per event.
//
// What the watch sees beyond the routes: paths no route takes get 404 and other methods
// on a route's path 405 (with "Allow: GET, HEAD"), each with a JSON error body
// {"error": "Not found"} / {"error": "Method not allowed"}; every answer is the identity
// body (no compression, no ranges). A target in absolute form ("http://host:port/status",
// as a proxy sends it) is answered as its path. A request that cannot be read as HTTP, or
// whose length is ambiguous (two Content-Length fields, one that is not plain digits, or
// one beside a Transfer-Encoding), gets 400 {"error": "Bad request"} and the connection
// closes. These pass the after-response hook like any answer, so they count in the
// statistics and show in the Tx console. Requests refused for their size (414 request line
// too long, 431 headers too large, 413 body too large) and connections dropped at the
// limits do not pass the hook: that is abuse, not a watch, and it must not be able to
// flood the console.

#include <cstddef>
#include <memory>
#include <string>

#include "api/api.h"
#include "api/api_route_table.h"
#include "api/watch_stream_hub.h"

namespace kv3 {

// 2, or the number of cores when there are fewer.
int default_api_io_threads();

// What one server allows its clients. Memory is bounded by about max_connections x
// (max_header_bytes + max_body_bytes + the largest answer), and one client address holds
// at most max_connections_per_address of the connections.
struct ApiServerLimits {
  int threads = default_api_io_threads();  // I/O threads, each running its share of connections
  int max_connections = 512;  // beyond it a slow sender, blocked or idle connection is dropped
  int max_connections_per_address = 64;  // from one client; beyond it, one of its own goes
  int read_timeout_seconds = 5;     // a request must arrive whole within this (slow senders)
  int write_timeout_seconds = 3;    // an answer the client takes nothing of for this is dropped
  int keep_alive_max_count = 1000;  // requests per kept-alive connection
  // Answers to a row of pipelined requests: past this size the connection ends (a client
  // that sends and does not read cannot make the server hold answers without end).
  std::size_t max_pipelined_answer_bytes = 1024 * 1024;
  int keep_alive_timeout_seconds = 5;  // an idle connection is closed after this
  std::size_t max_request_line_bytes = 8 * 1024;  // method, target and version: else 414
  std::size_t max_header_bytes = 16 * 1024;  // request line and headers: else 431
  std::size_t max_body_bytes = 32 * 1024;    // a request's body: else 413
  WatchStreamOptions streams;  // the event streams: their limit, rate, keep-alive and buffer
};

class ApiServer {
 public:
  ApiServer(std::shared_ptr<WatchApiApp> app, std::string host, int port,
            ApiServerLimits limits = {});
  ~ApiServer();

  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Binds the address and port and starts serving on the server's own threads. False when
  // it is serving already, or the address cannot be bound (start_error() then says why);
  // nothing then runs.
  bool start();
  // The operating system's text for why the last start() could not bind, or empty.
  const std::string& start_error() const;
  // Stops serving, closes every connection and waits for the server's threads.
  void stop();
  bool is_serving() const;
  const std::string& host() const;
  // The bound port (useful when constructed with port 0).
  int port() const;

  // A route beside the watch routes (api_route_table.h says how it is matched and what
  // it may do). Before start(); it serves from the next start() on.
  void add_route(ApiRoute route);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv3
