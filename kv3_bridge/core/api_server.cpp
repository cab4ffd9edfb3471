#include "core/api_server.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>

#include "core/api_routes.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kv3 {
namespace {

// Exclusive use of the port: a second server, ours or another program's, cannot bind it and
// take part of the watch's requests. (httplib's default sets SO_REUSEPORT on Linux, which
// does exactly that.) SO_REUSEADDR only lets a restarted bridge bind past TIME_WAIT.
void exclusive_port_options(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
#else
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

}  // namespace

struct ApiServer::Impl {
  Impl(std::shared_ptr<WatchApiApp> app, std::string host, int port, ApiServerLimits limits)
      : host(std::move(host)), requested_port(port), limits(limits) {
    api_routes::install(server, std::move(app));
    configure();
  }

  void configure() {
    const std::size_t threads = limits.threads > 0 ? static_cast<std::size_t>(limits.threads) : 1;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_socket_options(exclusive_port_options);
    server.set_tcp_nodelay(true);
    server.set_read_timeout(limits.read_timeout_seconds, 0);
    server.set_write_timeout(limits.write_timeout_seconds, 0);
    server.set_keep_alive_max_count(static_cast<std::size_t>(limits.keep_alive_max_count));
    server.set_keep_alive_timeout(limits.keep_alive_timeout_seconds);
    server.set_payload_max_length(limits.max_request_bytes);
  }

  bool bind() {
    if (requested_port == 0) {
      bound_port = server.bind_to_any_port(host);
      return bound_port > 0;
    }
    if (!server.bind_to_port(host, requested_port)) return false;
    bound_port = requested_port;
    return true;
  }

  // listen_after_bind() only notices stop() once it is running, so wait for that.
  void wait_until_listening() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && !listen_ended.load() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  httplib::Server server;
  std::string host;
  int requested_port;
  int bound_port = 0;
  ApiServerLimits limits;
  std::thread thread;
  std::atomic<bool> listen_ended{false};
};

ApiServer::ApiServer(std::shared_ptr<WatchApiApp> app, std::string host, int port,
                     ApiServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(app), std::move(host), port, limits)) {}

ApiServer::~ApiServer() { stop(); }

bool ApiServer::start() {
  if (impl_->thread.joinable() || !impl_->bind()) return false;
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->listen_ended = true;
  });
  impl_->wait_until_listening();
  return true;
}

void ApiServer::stop() {
  if (!impl_->thread.joinable()) return;
  // httplib's stop() must be called once, while the server runs.
  impl_->wait_until_listening();
  if (!impl_->listen_ended.load()) impl_->server.stop();
  impl_->thread.join();
}

bool ApiServer::is_serving() const {
  return impl_->thread.joinable() && !impl_->listen_ended.load() && impl_->server.is_running();
}

const std::string& ApiServer::host() const { return impl_->host; }

int ApiServer::port() const { return impl_->bound_port; }

void ApiServer::add_constant_route_for_benchmark(std::size_t bytes) {
  api_routes::install_constant_route(impl_->server, bytes);
}

}  // namespace kv3
