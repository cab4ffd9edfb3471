#pragma once
// Serves a WatchApiApp over HTTP on one address and port. The server owns its listening
// thread (and the framework's bounded pool of request threads); stop() or the destructor
// ends them and waits for them. Created and stopped on the GUI thread.

#include <memory>
#include <string>

#include "core/api.h"

namespace kv3 {

struct ApiServerLimits {
  int threads = 16;                // request threads in the pool
  int read_timeout_seconds = 5;    // a slow sender is dropped after this
  int write_timeout_seconds = 5;
  int keep_alive_max_count = 1000; // requests per kept-alive connection
  int keep_alive_timeout_seconds = 5;
  std::size_t max_request_bytes = 64 * 1024;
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
