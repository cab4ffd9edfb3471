#pragma once
// What the simulator says when it cannot take its address and port: words an operator can
// act on, never the library's source location. Pure function.

#include <string>

#include <boost/system/error_code.hpp>

namespace kv3::sim {

// "port 5010 is in use; choose another with --port" when the port is taken (`option` names
// the option that chooses it); otherwise "{what} {address}:{port}: {the system's reason}".
std::string bind_failure_text(const std::string& what, const std::string& address, int port,
                              const std::string& option, const boost::system::error_code& error);

}  // namespace kv3::sim
