#pragma once
// Helpers of the end-to-end tests: a thread-safe record of the link's on_packet events, free
// loopback ports, a TCP port that never answers a connect, and the watch API read over HTTP.

#include <boost/asio.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv3 {
namespace asio = boost::asio;
}  // namespace kv3

namespace kv3::test {

// Every (source, message) the link reports, with the moment it came. Any thread.
class EventLog {
 public:
  struct Event {
    std::string source;
    std::string message;
    std::chrono::steady_clock::time_point at;
  };

  void add(const std::string& source, const std::string& message);
  std::vector<Event> all() const;
  std::size_t size() const;
  std::size_t count(const std::string& source, const std::string& message) const;
  // Waits (bounded) until (source, message) has come at least `times` times.
  bool wait_for(const std::string& source, const std::string& message, std::size_t times = 1) const;
  // The events from index `first` on.
  std::vector<Event> since(std::size_t first) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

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
