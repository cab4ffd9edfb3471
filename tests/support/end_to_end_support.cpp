/*
 * Binds loopback sockets to port 0 so that the system picks a free port, then either lets the port
 * go again or keeps it listening with its queue filled. The polling check stands apart and gives
 * up at the first true reading.
 */
#include "support/end_to_end_support.h"

#include <thread>

#include "support/wait_until.h"

namespace kv3::test {

// The acceptor closes on return, so the port is free again but not reserved for the caller.
int unused_tcp_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

int unused_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket socket(io, {asio::ip::address_v4::loopback(), 0});
  return socket.local_endpoint().port();
}

UnansweredTcpPort::UnansweredTcpPort() {
  const asio::ip::tcp::endpoint any_port(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(any_port.protocol());
  acceptor_.bind(any_port);
  acceptor_.listen(0);  // room for one waiting connection, which the filler takes
  port_ = acceptor_.local_endpoint().port();
  const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(),
                                       static_cast<unsigned short>(port_));
  for (int i = 0; i < 2; ++i) {
    // Started and never run: the connect is begun at once, and nobody waits for it.
    auto filler = std::make_unique<asio::ip::tcp::socket>(io_);
    filler->async_connect(target, [](const boost::system::error_code&) {});
    // Kept in a member, since destroying the socket would give up its connection or its attempt.
    fillers_.push_back(std::move(filler));
  }
}

bool stays_false(const std::function<bool()>& condition, std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the span, so the condition is checked even when the span is zero.
  return !condition();
}

}  // namespace kv3::test
