#include "core/api_server.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>

#include "core/api_connections.h"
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

// One whole request in memory in, the answer appended to a string out: httplib parses and
// routes it without ever touching the socket.
class MemoryStream : public httplib::Stream {
 public:
  MemoryStream(std::string_view request, std::string& answer, const api_socket::Endpoint& peer,
               const api_socket::Endpoint& local, socket_t sock)
      : request_(request), answer_(answer), peer_(peer), local_(local), sock_(sock) {}

  bool is_readable() const override { return read_ < request_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, request_.size() - read_);
    std::copy_n(request_.data() + read_, n, ptr);
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    answer_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_.ip;
    port = peer_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_.ip;
    port = local_.port;
  }
  socket_t socket() const override { return sock_; }

 private:
  std::string_view request_;
  std::size_t read_ = 0;
  std::string& answer_;
  const api_socket::Endpoint& peer_;
  const api_socket::Endpoint& local_;
  socket_t sock_;
};

// httplib accepts and parses; our connection engine owns the connections in between.
class WatchHttpServer : public httplib::Server {
 public:
  explicit WatchHttpServer(ConnectionEngine& engine) : engine_(engine) {}

  bool run_request(std::string_view request, const api_socket::Endpoint& peer,
                   const api_socket::Endpoint& local, socket_t sock, bool last,
                   std::string& answer) {
    MemoryStream stream(request, answer, peer, local, sock);
    bool connection_closed = false;
    const bool ok = process_request(stream, last, connection_closed, nullptr);
    return ok && !connection_closed;
  }

  // httplib listens with a backlog of 5; a burst of new clients would have their
  // connection attempts dropped and retried a second later.
  void widen_backlog() {
    const socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    engine_.adopt(sock);
    return true;
  }

  ConnectionEngine& engine_;
};

ConnectionLimits connection_limits(const ApiServerLimits& limits) {
  ConnectionLimits c;
  c.workers = static_cast<std::size_t>(std::max(1, limits.threads));
  c.max_connections = static_cast<std::size_t>(std::max(1, limits.max_connections));
  c.max_head_bytes = limits.max_header_bytes;
  c.max_request_bytes = std::max(limits.max_request_bytes, limits.max_header_bytes);
  c.request_timeout = std::chrono::seconds(limits.read_timeout_seconds);
  c.idle_timeout = std::chrono::seconds(limits.keep_alive_timeout_seconds);
  c.write_timeout = std::chrono::seconds(limits.write_timeout_seconds);
  c.keep_alive_max_count = static_cast<std::size_t>(std::max(1, limits.keep_alive_max_count));
  return c;
}

}  // namespace

// The server's parts: the httplib server, the connection engine and the listening thread.
// Started and stopped on the caller's (GUI) thread; the threads reach it through `server`
// and `engine`, which guard themselves.
struct ApiServer::Impl {
  Impl(std::shared_ptr<WatchApiApp> app, std::string host, int port, ApiServerLimits limits)
      : host(std::move(host)),
        requested_port(port),
        limits(limits),
        engine(connection_limits(limits),
               [this](std::string_view request, const api_socket::Endpoint& peer,
                      const api_socket::Endpoint& local, api_socket::Socket sock, bool last,
                      std::string& answer) {
                 return server.run_request(request, peer, local, sock, last, answer);
               }),
        server(engine) {
    api_routes::install(server, std::move(app));
    configure();
  }

  void configure() {
    // Accepting only hands the socket over, so one thread is plenty.
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_socket_options(exclusive_port_options);
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(static_cast<std::size_t>(std::max(1, limits.keep_alive_max_count)));
    server.set_keep_alive_timeout(limits.keep_alive_timeout_seconds);
    server.set_payload_max_length(limits.max_request_bytes);
  }

  bool bind() {
    if (requested_port < 0 || requested_port > 65535) return false;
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

  std::string host;
  int requested_port;
  int bound_port = 0;
  ApiServerLimits limits;
  ConnectionEngine engine;
  WatchHttpServer server;
  std::thread thread;
  std::atomic<bool> listen_ended{false};
};

ApiServer::ApiServer(std::shared_ptr<WatchApiApp> app, std::string host, int port,
                     ApiServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(app), std::move(host), port, limits)) {}

ApiServer::~ApiServer() { stop(); }

bool ApiServer::start() {
  if (impl_->thread.joinable() || !impl_->bind()) return false;
  impl_->server.widen_backlog();
  if (!impl_->engine.start()) {
    impl_->server.stop();
    return false;
  }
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
  impl_->engine.stop();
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
