#pragma once
// Helpers of the end-to-end tests: free loopback ports, a TCP port that never answers a
// connect, and the watch API read over HTTP (the record of the link's on_packet events is
// support/event_log.h).

#include <boost/asio.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/event_log.h"

namespace kv3 {
namespace asio = boost::asio;
}  // namespace kv3

namespace kv3::test {

// A loopback port that nothing listens on at the moment of the call.
int unused_tcp_port();
int unused_udp_port();

// A loopback TCP port whose accept queue is full, so a connect to it stays unanswered
// (the SYN is dropped) until this object goes.
class UnansweredTcpPort {
 public:
  UnansweredTcpPort();
  int port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers_;
  int port_ = 0;
};

// Waits the whole `span` and tells whether `condition` stayed false all along: only for
// checking that something does NOT happen, such as a second silence report.
bool stays_false(const std::function<bool()>& condition, std::chrono::milliseconds span);

}  // namespace kv3::test
