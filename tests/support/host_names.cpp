#include "support/host_names.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kv3::test {

bool localhost_is_ipv4_loopback() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::resolver resolver(context);
  boost::system::error_code error;
  // Limited to IPv4, so ::1 is not among the results; with the error argument a failed lookup does
  // not throw.
  const auto results = resolver.resolve(boost::asio::ip::tcp::v4(), "localhost", "0",
                                        boost::asio::ip::tcp::resolver::flags(), error);
  if (error) return false;
  for (const auto& entry : results) {
    if (entry.endpoint().address() == boost::asio::ip::make_address_v4("127.0.0.1")) return true;
  }
  return false;
}

}  // namespace kv3::test
