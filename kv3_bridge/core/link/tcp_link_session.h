#pragma once
// The TCP half of the link: a client of Expedition's server that connects within the
// time-out (name look-up included), reads until the connection ends, and connects again
// after the retry pause, until stop. Requests go out through a queue of asynchronous
// writes, one at a time, so a peer that does not read holds up neither the reading nor
// stop(). Strand only, apart from what LinkSession lets other threads call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "link/link_line_buffer.h"
#include "link/link_session.h"

namespace kv3 {

inline constexpr std::size_t TCP_READ_BYTES = 4096;

class TcpLinkSession final : public LinkSession {
 public:
  using LinkSession::LinkSession;

 private:
  using tcp = asio::ip::tcp;

  void begin() override;
  void write(std::string text) override;
  bool queue_command(std::string text) override { return send(std::move(text)); }
  void close_sockets() override { end_connection(); }

  void connect_to(const tcp::endpoint& endpoint);
  void on_connect_timeout(std::uint64_t connection, const boost::system::error_code& error);
  void on_connected(std::uint64_t connection, const boost::system::error_code& error);
  std::string connect_error_text(const boost::system::error_code& error) const;
  void read();
  void on_read(std::uint64_t connection, const boost::system::error_code& error,
               std::size_t bytes);
  void write_next();
  void end_connection();
  void fail(const std::string& source, const std::string& message);

  // Lives as long as the Start: a tail left by one connection joins the next one's text.
  LinkLineBuffer lines_{MAX_LINE_BYTES};
  std::array<char, TCP_READ_BYTES> chunk_{};
  tcp::socket socket_{strand()};
  tcp::resolver resolver_{strand()};
  asio::steady_timer connect_timer_{strand()};
  // Which connection (attempt) a handler belongs to: a handler of an ended one does nothing.
  std::uint64_t connection_ = 0;
  bool connecting_ = false;
  std::deque<std::string> outbox_;  // queued behind the write in flight
  bool writing_ = false;
};

}  // namespace kv3
