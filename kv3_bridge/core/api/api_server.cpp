#include "api/api_server.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/api_listener.h"
#include "api/api_routes.h"

namespace kv3 {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// The address to bind: an IP address as typed, or the first IPv4 address a name gives.
error_code resolve(const std::string& host, int port, tcp::endpoint& endpoint) {
  if (port < 0 || port > 65535) return asio::error::invalid_argument;
  error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (!error) {
    endpoint = {address, static_cast<unsigned short>(port)};
    return {};
  }
  asio::io_context lookup;
  tcp::resolver resolver(lookup);
  const auto found =
      resolver.resolve(tcp::v4(), host, std::to_string(port), tcp::resolver::passive, error);
  if (error) return error;
  if (found.empty()) return asio::error::host_not_found;
  endpoint = found.begin()->endpoint();
  return {};
}

// An I/O thread. A handler that throws (out of memory, say) costs its connection, not the
// server: the thread goes back to running the others.
void run_io(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "watch API: %s\n", e.what());
    }
  }
}

// The server's I/O threads, an io_context for each, run by that thread alone: a handler
// that completes wakes the one thread that waits for it, not every thread of a shared
// queue. Made, run, stopped and destroyed by the server's owner.
class IoPool {
 public:
  explicit IoPool(int threads) {
    for (int i = 0; i < std::max(1, threads); ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));  // one thread runs it
    }
  }
  // The first is the acceptor's: its handlers hold sockets made on the others, so it goes
  // first, while the others still stand.
  ~IoPool() {
    stop();
    for (auto& context : contexts_) context.reset();
  }
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  asio::io_context& first() { return *contexts_.front(); }
  std::vector<asio::io_context*> all() const {
    std::vector<asio::io_context*> contexts;
    for (const auto& context : contexts_) contexts.push_back(context.get());
    return contexts;
  }

  // Starts a thread per io_context; idle threads wait for work instead of ending.
  void run() {
    for (const auto& context : contexts_) work_.emplace_back(context->get_executor());
    for (const auto& context : contexts_) {
      threads_.emplace_back([context = context.get()] { run_io(*context); });
    }
  }
  // Stops every io_context and waits for every thread. What is queued stays, to be
  // destroyed with the io_contexts.
  void stop() {
    for (const auto& context : contexts_) context->stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    work_.clear();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace

int default_api_io_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 2 : static_cast<int>(std::min(2u, cores));
}

// The server's parts. Owned and used by the GUI thread; each I/O thread reaches only its
// io_context and what its handlers hold (the listener on the first, the sessions, their
// shared context).
struct ApiServer::Impl {
  Impl(std::shared_ptr<WatchApiApp> app, std::string host, int port, ApiServerLimits limits)
      : app(std::move(app)), routes(watch_route_table(this->app)), host(std::move(host)),
        requested_port(port), limits(limits) {}

  bool listen();
  bool run_threads();
  // Stops the threads, then destroys what is left: the listener, every session and socket.
  void shut_down();

  const std::shared_ptr<WatchApiApp> app;
  ApiRouteTable routes;
  const std::string host;
  const int requested_port;
  const ApiServerLimits limits;
  int bound_port = 0;
  std::string start_error;
  std::unique_ptr<IoPool> io;
  std::shared_ptr<ApiListener> listener;
  std::shared_ptr<WatchStreamHub> streams;  // a new hub per start: a stopped one refuses
};

bool ApiServer::Impl::listen() {
  tcp::endpoint endpoint;
  error_code error = resolve(host, requested_port, endpoint);
  io = std::make_unique<IoPool>(limits.threads);
  streams = std::make_shared<WatchStreamHub>(app->data_store(), limits.streams);
  auto context = std::make_shared<const ApiSessionContext>(ApiSessionContext{
      routes, app, limits,
      std::make_shared<ApiConnectionRegistry>(
          static_cast<std::size_t>(std::max(1, limits.max_connections)),
          static_cast<std::size_t>(std::max(1, limits.max_connections_per_address))),
      streams,
      std::make_shared<ApiConnectionRegistry>(
          std::max<std::size_t>(1, limits.streams.max_streams),
          std::max<std::size_t>(1, limits.streams.max_streams_per_address))});
  listener = std::make_shared<ApiListener>(io->first(), io->all(), std::move(context));
  if (!error) error = listener->listen(endpoint);
  if (error) {
    start_error = error.message();
    return false;
  }
  bound_port = listener->port();
  return true;
}

bool ApiServer::Impl::run_threads() {
  listener->start_accepting();
  try {
    io->run();
  } catch (const std::system_error& e) {
    start_error = e.what();
    return false;
  }
  return true;
}

void ApiServer::Impl::shut_down() {
  // The streams end first (no more events are built), then the connections.
  if (streams) streams->stop();
  if (io) io->stop();
  if (listener) listener->close();
  listener.reset();
  io.reset();
  streams.reset();
}

ApiServer::ApiServer(std::shared_ptr<WatchApiApp> app, std::string host, int port,
                     ApiServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(app), std::move(host), port, limits)) {}

ApiServer::~ApiServer() { stop(); }

bool ApiServer::start() {
  if (impl_->io) return false;
  impl_->start_error.clear();
  if (impl_->listen() && impl_->run_threads()) return true;
  impl_->shut_down();
  return false;
}

const std::string& ApiServer::start_error() const { return impl_->start_error; }

void ApiServer::stop() { impl_->shut_down(); }

bool ApiServer::is_serving() const { return impl_->io != nullptr; }

const std::string& ApiServer::host() const { return impl_->host; }

int ApiServer::port() const { return impl_->bound_port; }

void ApiServer::add_route(ApiRoute route) { impl_->routes.add(std::move(route)); }

}  // namespace kv3
