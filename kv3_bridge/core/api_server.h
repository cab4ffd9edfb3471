#pragma once
// Serves a WatchApiApp over HTTP on one address and port. The server owns its listening
// thread, its connections' I/O thread and a bounded pool of request threads; stop() or the
// destructor ends them and waits for them. Created and stopped on the GUI thread.
// The port is bound exclusively: a second server on a served port fails to start and the
// first goes on serving.
//
// What the watch sees beyond the six routes: paths no route takes get 404 and other methods
// on a route's path 405 (with "Allow: GET, HEAD"), each with a JSON error body
// {"error": "Not found"} / {"error": "Method not allowed"}; these and httplib's own 400/414
// pass the after-response hook like any answer, so they count in the statistics and show
// in the Tx console. Requests refused before they have arrived whole (431 headers too
// large, 413 request too large, 411 chunked body) are answered by the I/O thread with a
// JSON error and "Connection: close" and do not pass the hook: that is abuse, not a watch,
// and it must not be able to flood the console.

#include <cstddef>
#include <memory>
#include <string>

#include "core/api.h"

namespace kv3 {

// What one server allows its clients. One I/O thread gathers each request whole before a
// request thread runs it, so no thread ever waits on a client; the worst case of memory is
// about max_connections x (max_request_bytes + the largest answer).
struct ApiServerLimits {
  int threads = 8;                  // request threads (they only ever run whole requests)
  int max_connections = 512;        // beyond it the longest-waiting unfinished one is dropped
  int read_timeout_seconds = 5;     // a request must arrive whole within this (slow senders)
  int write_timeout_seconds = 5;    // an answer the client does not take is dropped after it
  int keep_alive_max_count = 1000;  // requests per kept-alive connection
  int keep_alive_timeout_seconds = 5;  // an idle connection is closed after this
  std::size_t max_header_bytes = 16 * 1024;   // request line and headers: else 431
  std::size_t max_request_bytes = 32 * 1024;  // headers and body together: else 413
};

class ApiServer {
 public:
  ApiServer(std::shared_ptr<WatchApiApp> app, std::string host, int port,
            ApiServerLimits limits = {});
  ~ApiServer();

  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Binds the address and port and starts serving on the server's own thread. False when
  // the address cannot be bound (for instance, the port is taken); nothing then runs.
  bool start();
  // Stops serving and waits for the server's threads.
  void stop();
  bool is_serving() const;
  const std::string& host() const;
  // The bound port (useful when constructed with port 0).
  int port() const;

  // Extra route "/bench/constant" that answers a fixed body of `bytes` bytes: lets a
  // benchmark compare /watch with the framework's own cost in the same run.
  void add_constant_route_for_benchmark(std::size_t bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv3
