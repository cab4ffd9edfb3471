#pragma once
// Test helpers for the Expedition link: a fake Expedition on 127.0.0.1 (TCP server or UDP
// peer) driven from the test thread (the record of on_packet calls is support/event_log.h).
// Every wait has a deadline far above any real wait, only to turn a fault into a failure,
// not a hang.

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "link/expedition_link.h"
#include "support/event_log.h"
#include "support/wait_until.h"

namespace kv3 {
namespace asio = boost::asio;
}  // namespace kv3

namespace kv3::test {

using namespace std::chrono_literals;

inline constexpr auto kLongWait = std::chrono::milliseconds(10000);

// Timings short enough for tests; the waits a test must see interrupted are set long.
inline LinkTimings fast_timings() {
  LinkTimings timings;
  timings.connect_timeout = 2000ms;
  timings.retry_pause = 20ms;
  timings.udp_silence = 5000ms;
  timings.send_pacing = 20ms;
  return timings;
}

// Runs `io` until `done` or the deadline; true when done.
inline bool run_io_until(asio::io_context& io, const bool& done,
                         std::chrono::milliseconds deadline = kLongWait) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  io.restart();
  while (!done && std::chrono::steady_clock::now() < end) io.run_one_until(end);
  return done;
}

// A port on 127.0.0.1 with nobody listening (taken from the system and released).
inline int free_tcp_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

inline int free_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket socket(io, {asio::ip::address_v4::any(), 0});
  return socket.local_endpoint().port();
}

// Expedition's TCP server: accepts the bridge, writes sentences, reads its requests.
class FakeTcpExpedition {
 public:
  explicit FakeTcpExpedition(int backlog = asio::socket_base::max_listen_connections)
      : acceptor_(io_) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen(backlog);
  }
  int port() const { return acceptor_.local_endpoint().port(); }

  bool accept() {
    peer_.emplace(io_);
    bool done = false;
    boost::system::error_code error;
    acceptor_.async_accept(*peer_, [&](const boost::system::error_code& e) {
      done = true;
      error = e;
    });
    if (!run_io_until(io_, done)) {
      acceptor_.cancel();
      run_io_until(io_, done);
      return false;
    }
    return !error;
  }
  void write(const std::string& text) { asio::write(*peer_, asio::buffer(text)); }
  // One line the bridge sent, "\r\n" included; empty on time-out or close.
  std::string read_line() {
    bool done = false;
    boost::system::error_code error;
    std::size_t length = 0;
    asio::async_read_until(*peer_, incoming_, "\r\n",
                           [&](const boost::system::error_code& e, std::size_t n) {
                             done = true;
                             error = e;
                             length = n;
                           });
    if (!run_io_until(io_, done)) {
      peer_->cancel();
      run_io_until(io_, done);
      return {};
    }
    if (error) return {};
    std::string line(asio::buffers_begin(incoming_.data()),
                     asio::buffers_begin(incoming_.data()) + length);
    incoming_.consume(length);
    return line;
  }
  // True when the bridge closed its end (a read ends with end of file).
  bool peer_closed() {
    bool done = false;
    boost::system::error_code error;
    std::array<char, 256> scratch{};
    peer_->async_read_some(asio::buffer(scratch), [&](const boost::system::error_code& e, std::size_t) {
      done = true;
      error = e;
    });
    if (!run_io_until(io_, done)) {
      peer_->cancel();
      run_io_until(io_, done);
      return false;
    }
    return error == asio::error::eof;
  }
  void close_peer() { peer_.reset(); }
  asio::io_context& context() { return io_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ip::tcp::socket> peer_;
  asio::streambuf incoming_;
};

// Expedition's UDP side: sends datagrams to the bridge, receives its requests.
class FakeUdpExpedition {
 public:
  struct Received {
    std::string text;
    asio::ip::udp::endpoint sender;
    std::chrono::steady_clock::time_point at;
  };

  FakeUdpExpedition() : socket_(io_, {asio::ip::address_v4::loopback(), 0}) {}
  int port() const { return socket_.local_endpoint().port(); }

  void send_to(int port, const std::string& text) {
    socket_.send_to(asio::buffer(text),
                    {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  }
  std::optional<Received> receive(std::chrono::milliseconds deadline = kLongWait) {
    bool done = false;
    boost::system::error_code error;
    std::size_t length = 0;
    asio::ip::udp::endpoint sender;
    socket_.async_receive_from(asio::buffer(buffer_), sender,
                               [&](const boost::system::error_code& e, std::size_t n) {
                                 done = true;
                                 error = e;
                                 length = n;
                               });
    if (!run_io_until(io_, done, deadline)) {
      socket_.cancel();
      run_io_until(io_, done);
      return std::nullopt;
    }
    if (error) return std::nullopt;
    return Received{std::string(buffer_.data(), length), sender,
                    std::chrono::steady_clock::now()};
  }

 private:
  asio::io_context io_;
  asio::ip::udp::socket socket_;
  std::array<char, 65536> buffer_{};
};

}  // namespace kv3::test
