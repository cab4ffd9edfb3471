#include "api/api_listener.h"

#include <chrono>
#include <utility>

#include <boost/asio/socket_base.hpp>
#include <boost/asio/strand.hpp>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace kv3 {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

// Exclusive use of the port: a second server, ours or another program's, cannot bind it and
// take part of the watch's requests (SO_REUSEPORT would allow exactly that). SO_REUSEADDR
// only lets a restarted bridge bind past connections in TIME_WAIT; Windows' SO_REUSEADDR
// would allow stealing the port, so there it is SO_EXCLUSIVEADDRUSE instead.
void set_exclusive_port_options(tcp::acceptor& acceptor, error_code& error) {
#ifdef _WIN32
  using exclusive_address_use = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), error);
#else
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
#endif
}

}  // namespace

ApiListener::ApiListener(asio::io_context& io, std::vector<asio::io_context*> connection_ios,
                         std::shared_ptr<const ApiSessionContext> context)
    : connection_ios_(std::move(connection_ios)), acceptor_(io), retry_(io),
      context_(std::move(context)) {}

error_code ApiListener::listen(const tcp::endpoint& endpoint) {
  error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (!error) set_exclusive_port_options(acceptor_, error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    error_code ignored;
    acceptor_.close(ignored);
  }
  return error;
}

int ApiListener::port() const {
  error_code error;
  const tcp::endpoint local = acceptor_.local_endpoint(error);
  return error ? 0 : local.port();
}

void ApiListener::start_accepting() { accept(); }

void ApiListener::close() {
  error_code ignored;
  retry_.cancel();
  acceptor_.close(ignored);
}

// Each connection gets a strand of its own, made with its socket before the accept, on the
// next io_context in turn: from then on only that io_context's thread runs it.
void ApiListener::accept() {
  asio::io_context& io = *connection_ios_[next_io_];
  next_io_ = (next_io_ + 1) % connection_ios_.size();
  auto socket = std::make_shared<ApiSocket>(asio::make_strand(io));
  acceptor_.async_accept(*socket, [self = shared_from_this(), socket](const error_code& error) {
    self->on_accept(error, *socket);
  });
}

void ApiListener::on_accept(const error_code& error, ApiSocket& socket) {
  if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (!error) start_api_session(std::move(socket), context_);
  if (!error || error == asio::error::connection_aborted) return accept();
  // The listening socket is readable again at once: without a pause this would spin.
  retry_.expires_after(ACCEPT_RETRY_PAUSE);
  retry_.async_wait([self = shared_from_this()](const error_code& wait_error) {
    if (!wait_error) self->accept();
  });
}

}  // namespace kv3
