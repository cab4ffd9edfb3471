#pragma once
// The API server's connections between requests. One I/O thread polls every connection,
// gathers each request whole into a bounded buffer and writes each answer out; a bounded
// pool of request threads runs only complete requests and never waits on a client. So idle
// connections, slow senders and clients that do not read cost a buffer, never a thread,
// and memory is bounded by the connection limit times the request and answer sizes.
// adopt() may be called from any thread; start() and stop() from the owner's thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/api_socket.h"

namespace kv3 {

// The engine's bounds, fixed at construction (ApiServer derives them from its own limits).
struct ConnectionLimits {
  std::size_t workers = 8;
  std::size_t max_connections = 512;
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_request_bytes = 32 * 1024;
  std::chrono::milliseconds request_timeout{5000};  // from a request's first byte to its last
  std::chrono::milliseconds idle_timeout{5000};     // a kept-alive connection with nothing sent
  std::chrono::milliseconds write_timeout{5000};    // an answer the client does not take
  std::size_t keep_alive_max_count = 1000;
};

// Runs one complete request (`request` holds it whole) and appends the answer to `answer`.
// Returns whether the connection may stay open; `last` asks to close it after this one.
using RequestRunner = std::function<bool(std::string_view request,
                                         const api_socket::Endpoint& peer,
                                         const api_socket::Endpoint& local,
                                         api_socket::Socket sock, bool last, std::string& answer)>;

class ConnectionEngine {
 public:
  ConnectionEngine(ConnectionLimits limits, RequestRunner runner);
  ~ConnectionEngine();
  ConnectionEngine(const ConnectionEngine&) = delete;
  ConnectionEngine& operator=(const ConnectionEngine&) = delete;

  bool start();
  // Takes over an accepted socket (closes it at once when not running).
  void adopt(api_socket::Socket sock);
  // Ends the threads and closes every connection.
  void stop();

  struct Connection;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  void io_loop();
  void worker_loop();
  void take_handoffs(TimePoint now);
  void add_connection(api_socket::Socket sock, TimePoint now);
  bool evict_one_reader();
  void on_readable(Connection& conn, TimePoint now);
  void advance(Connection& conn, TimePoint now);
  void refuse(Connection& conn, int status, TimePoint now);
  void write_out(Connection& conn, TimePoint now);
  void start_draining(Connection& conn, TimePoint now);
  void close(Connection& conn);
  void expire(TimePoint now);
  void sweep_closed();
  int poll_timeout_ms(TimePoint now) const;
  void run_job(Connection& conn);

  ConnectionLimits limits_;
  RequestRunner runner_;
  api_socket::WakeSocket wake_;

  // The I/O thread's own.
  std::vector<std::unique_ptr<Connection>> connections_;

  // Shared with adopt() and the request threads.
  std::mutex mutex_;
  std::condition_variable jobs_ready_;
  std::vector<api_socket::Socket> incoming_;
  std::vector<Connection*> returned_;
  std::deque<Connection*> jobs_;
  bool running_ = false;
  bool stopping_ = false;

  std::thread io_thread_;
  std::vector<std::thread> workers_;
};

// The canned answer for a request refused before it was read whole.
std::string refusal_answer(int status);

}  // namespace kv3
