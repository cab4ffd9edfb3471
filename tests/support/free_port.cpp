#include "support/free_port.h"

#include <gtest/gtest.h>

#include <random>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace kv3::test {
namespace {

namespace asio = boost::asio;

// Whether a socket of the protocol (TCP or UDP) can take the port on every interface now.
template <typename Protocol>
bool port_bindable(int port) {
  asio::io_context io;
  typename Protocol::socket socket(io);
  boost::system::error_code error;
  socket.open(Protocol::v4(), error);
  if (!error) socket.bind({asio::ip::address_v4::any(), static_cast<unsigned short>(port)}, error);
  return !error;
}

}  // namespace

int free_port() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(random);
    if (port_bindable<asio::ip::tcp>(port) && port_bindable<asio::ip::udp>(port)) return port;
  }
  ADD_FAILURE() << "no free port";
  return 0;
}

}  // namespace kv3::test
