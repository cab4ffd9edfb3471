#pragma once
// The UDP half of the link: binds the listen port on all interfaces, receives datagrams
// from any sender, tells when they stop coming, and binds again after the retry pause when
// the socket is lost, until stop. Requests leave through the same socket (so Expedition
// sees the listen port as their sender's), queued and paced apart by a timer. Strand
// only, apart from what LinkSession lets other threads call.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "link/link_session.h"

namespace kv3 {

inline constexpr std::size_t UDP_DATAGRAM_BYTES = 65535;

class UdpLinkSession final : public LinkSession {
 public:
  using LinkSession::LinkSession;

 private:
  using udp = asio::ip::udp;
  using Clock = std::chrono::steady_clock;

  void begin() override;
  void write(std::string text) override { send_datagram(std::move(text), {}); }
  bool queue_command(std::string text) override;
  void close_sockets() override;

  void receive();
  void on_datagram(std::uint64_t binding, const boost::system::error_code& error,
                   std::size_t bytes);
  void watch_silence();
  void send_next_command();
  void send_datagram(std::string text, std::function<void()> then);
  void send_to(std::string text, const udp::endpoint& target, std::function<void()> then);
  void end_binding();
  void fail(const boost::system::error_code& error);

  std::array<char, UDP_DATAGRAM_BYTES> chunk_{};
  udp::endpoint sender_;
  udp::socket socket_{strand()};
  udp::resolver resolver_{strand()};
  // Which binding a receive belongs to: a handler of a closed socket does nothing.
  std::uint64_t binding_ = 0;
  bool receiving_ = false;  // datagrams are coming; cleared by the silence report
  Clock::time_point last_datagram_;
  asio::steady_timer silence_timer_{strand()};
  bool watching_silence_ = false;  // a silence wait is pending
  std::deque<std::string> commands_;  // requests waiting for the pacing gap
  bool pacing_ = false;
  asio::steady_timer pacing_timer_{strand()};
};

}  // namespace kv3
