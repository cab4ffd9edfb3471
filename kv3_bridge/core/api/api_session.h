#pragma once
// One HTTP connection of the API server, from accept to close or to the upgrade route that
// takes it over (api_session.cpp). Everything a session needs is in ApiSessionContext,
// which the listener shares with all of its sessions and which is never changed while they
// run.

#include <cstddef>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "api/api_connection_registry.h"
#include "api/api_route_table.h"
#include "api/api_server.h"

namespace kv3 {

struct ApiSessionContext {
  ApiRouteTable routes;
  std::shared_ptr<WatchApiApp> app;  // its after-response hook sees every answer
  ApiServerLimits limits;
  std::shared_ptr<ApiConnectionRegistry> registry;
  std::shared_ptr<WatchStreamHub> streams;
};

// A connection's socket, bound to a strand of its own. The executor's type is spelled out
// (not type-erased): every handler of every request goes through it.
using ApiStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
using ApiSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ApiStrand>;

// Serves one accepted connection on its socket's strand until the client leaves, a time-out
// or limit ends it, the cap evicts it, the server stops, or an upgrade route takes it over.
// Closes the socket at once when the cap has no room for it.
void start_api_session(ApiSocket socket, std::shared_ptr<const ApiSessionContext> context);

}  // namespace kv3
