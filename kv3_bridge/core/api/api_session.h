#pragma once
// One HTTP connection of the watch API server, from accept to close (api_session.cpp).
// Everything a session needs is in ApiSessionContext, which the listener shares with all of
// its sessions and which is never changed while they run.

#include <cstddef>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "api/api_connection_registry.h"
#include "api/api_routes.h"
#include "api/api_server.h"

namespace kv3 {

struct ApiSessionContext {
  ApiRoutes routes;
  ApiServerLimits limits;
  std::shared_ptr<ApiConnectionRegistry> registry;
  std::shared_ptr<WatchStreamHub> streams;
};

// A connection's socket, bound to a strand of its own. The executor's type is spelled out
// (not type-erased): every handler of every request goes through it.
using ApiStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
using ApiSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ApiStrand>;

// Serves one accepted connection on its socket's strand until the client leaves, a time-out
// or limit ends it, the cap evicts it, or the server stops. Closes the socket at once when
// the cap has no room for it.
void start_api_session(ApiSocket socket, std::shared_ptr<const ApiSessionContext> context);

}  // namespace kv3
