#pragma once
// The watch API server's listening socket: binds the address and port exclusively, accepts
// connections and starts a session for each on a strand of its own, made on the server's
// io_contexts in turn (each is run by one I/O thread, so the connections are spread over
// the threads). Its handlers run on the thread of the io_context it accepts on; listen(),
// start_accepting() and close() on the server's owner while no I/O thread runs.

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api/api_session.h"

namespace kv3 {

class ApiListener : public std::enable_shared_from_this<ApiListener> {
 public:
  // Accepts on `io`; the connections go to `connection_ios` in turn (none empty, all
  // outliving the listener's handlers).
  ApiListener(boost::asio::io_context& io, std::vector<boost::asio::io_context*> connection_ios,
              std::shared_ptr<const ApiSessionContext> context);

  // Opens, binds and listens (backlog SOMAXCONN): the system's error when that fails.
  boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
  int port() const;
  // Accepts until close().
  void start_accepting();
  void close();

 private:
  void accept();
  void on_accept(const boost::system::error_code& error, ApiSocket& socket);

  const std::vector<boost::asio::io_context*> connection_ios_;
  std::size_t next_io_ = 0;  // where the next connection goes
  boost::asio::ip::tcp::acceptor acceptor_;
  // Only armed after a failed accept (out of file handles, say): a pause before the next.
  boost::asio::steady_timer retry_;
  const std::shared_ptr<const ApiSessionContext> context_;
};

}  // namespace kv3
