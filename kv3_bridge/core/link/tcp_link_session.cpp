#include "link/tcp_link_session.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <string_view>
#include <utility>

namespace kv3 {

// Opens the socket and starts the connect, with the time-out running from here.
void TcpLinkSession::begin() {
  const std::uint64_t connection = ++connection_;
  boost::system::error_code error;
  if (!is_valid_port(target().port)) error = asio::error::invalid_argument;
  if (!error) socket_.open(tcp::v4(), error);
  if (error) {
    fail("ERROR", error.message());
    return;
  }
  connecting_ = true;
  connect_timer_.expires_after(timings().connect_timeout);
  connect_timer_.async_wait([this, connection](const boost::system::error_code& e) {
    on_connect_timeout(connection, e);
  });
  // Expedition's address: the IPv4 text itself, or the first IPv4 address the name has.
  const auto address = asio::ip::make_address_v4(target().host, error);
  if (!error) {
    connect_to({address, static_cast<unsigned short>(target().port)});
    return;
  }
  // No "address configured" flag: a PC with only its loopback up still finds "localhost".
  resolver_.async_resolve(
      tcp::v4(), target().host, std::to_string(target().port), tcp::resolver::flags(),
      [this, connection](boost::system::error_code e, const tcp::resolver::results_type& found) {
        if (connection != connection_ || !is_running()) return;
        if (!e && found.empty()) e = asio::error::host_not_found;
        if (e) {
          fail("ERROR", e.message());
          return;
        }
        connect_to(found.begin()->endpoint());
      });
}

void TcpLinkSession::connect_to(const tcp::endpoint& endpoint) {
  socket_.async_connect(endpoint,
                        [this, connection = connection_](const boost::system::error_code& e) {
                          on_connected(connection, e);
                        });
}

void TcpLinkSession::on_connect_timeout(std::uint64_t connection,
                                        const boost::system::error_code& error) {
  if (error || connection != connection_ || !connecting_ || !is_running()) return;
  fail("ERROR", "Connection timeout to " + host_and_port());
}

void TcpLinkSession::on_connected(std::uint64_t connection,
                                  const boost::system::error_code& error) {
  if (connection != connection_ || !is_running()) return;
  connecting_ = false;
  connect_timer_.cancel();
  if (error) {
    fail("ERROR", connect_error_text(error));
    return;
  }
  ready_ = true;
  report_event("INFO", "Connected to " + host_and_port());
  read();
}

std::string TcpLinkSession::connect_error_text(const boost::system::error_code& error) const {
  if (error == asio::error::connection_refused) return "Connection refused to " + host_and_port();
  if (error == asio::error::timed_out) return "Connection timeout to " + host_and_port();
  return error.message();
}

// Reads until the peer closes, the socket fails or stop. A silent peer is simply waited for.
void TcpLinkSession::read() {
  socket_.async_read_some(asio::buffer(chunk_), [this, connection = connection_](
                                                    const boost::system::error_code& e,
                                                    std::size_t bytes) {
    on_read(connection, e, bytes);
  });
}

void TcpLinkSession::on_read(std::uint64_t connection, const boost::system::error_code& error,
                             std::size_t bytes) {
  if (connection != connection_ || !is_running()) return;
  if (error == asio::error::eof) {
    fail("INFO", "Connection closed by server");
    return;
  }
  if (error) {
    fail("ERROR", error.message());
    return;
  }
  const auto on_line = [this](std::string_view line) { process_line(line, target().host); };
  if (lines_.feed(std::string_view(chunk_.data(), bytes), on_line) > 0) {
    report_event("ERROR",
                 "Dropped a line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
  }
  read();
}

void TcpLinkSession::write(std::string text) {
  if (!ready_) return;  // the connection it was meant for has ended
  outbox_.push_back(std::move(text));
  if (!writing_) write_next();
}

void TcpLinkSession::write_next() {
  writing_ = true;
  // The text lives in the handler until the write has ended, even when it is aborted.
  auto text = std::make_unique<std::string>(std::move(outbox_.front()));
  outbox_.pop_front();
  const auto bytes = asio::buffer(*text);
  asio::async_write(socket_, bytes,
                    [this, connection = connection_, text = std::move(text)](
                        const boost::system::error_code& e, std::size_t) {
                      if (connection != connection_ || !is_running()) return;
                      writing_ = false;
                      if (e) {
                        outbox_.clear();
                        report_event("ERROR", "Send failed: " + e.message());
                        return;
                      }
                      if (!outbox_.empty()) write_next();
                    });
}

// Closes the connection (or the attempt) and forgets what it still had to send; its
// pending operations end as aborted and their handlers, now of an old connection, return.
void TcpLinkSession::end_connection() {
  ++connection_;
  ready_ = false;
  connecting_ = false;
  writing_ = false;
  outbox_.clear();
  boost::system::error_code ignored;
  connect_timer_.cancel();
  resolver_.cancel();
  socket_.close(ignored);
  lines_.end_connection();
}

// The attempt or the connection ended: reported, closed, and tried again after the pause.
void TcpLinkSession::fail(const std::string& source, const std::string& message) {
  report_event(source, message);
  end_connection();
  retry_later("Reconnecting in 3 seconds...");
}

}  // namespace kv3
