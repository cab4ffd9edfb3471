#include "bind_failure.h"

#include <boost/asio/error.hpp>

namespace kv3::sim {

std::string bind_failure_text(const std::string& what, const std::string& address, int port,
                              const std::string& option, const boost::system::error_code& error) {
  if (error == boost::asio::error::address_in_use || error == boost::asio::error::access_denied) {
#ifdef _WIN32
    // Windows refuses a port another socket holds (or one it reserves) as access denied.
    const bool in_use = true;
#else
    const bool in_use = error == boost::asio::error::address_in_use;  // else a port below 1024
#endif
    const std::string reason = in_use ? " is in use" : " may not be opened by this user";
    return "port " + std::to_string(port) + reason + "; choose another with " + option;
  }
  // message() is the system's text alone; what() would add the library's source location.
  return what + " " + address + ":" + std::to_string(port) + ": " + error.message();
}

}  // namespace kv3::sim
