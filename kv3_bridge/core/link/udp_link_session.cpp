#include "link/udp_link_session.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <string_view>
#include <utility>

#include "link/link_line_buffer.h"

#ifdef _WIN32
#include <mstcpip.h>  // after Asio, which brings winsock2.h
#endif

namespace kv3 {

namespace {

// Windows reports an ICMP "port unreachable" for an earlier datagram (a request sent while
// Expedition was not listening) as a failure of the next receive; that must not cost the
// listen socket. Elsewhere nothing to do.
void keep_receiving_after_port_unreachable(asio::ip::udp::socket& socket,
                                           boost::system::error_code& error) {
#ifdef _WIN32
  BOOL report = FALSE;
  DWORD returned = 0;
  if (::WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0,
                 &returned, nullptr, nullptr) == SOCKET_ERROR) {
    error = boost::system::error_code(::WSAGetLastError(), asio::error::get_system_category());
  }
#else
  (void)socket;
  (void)error;
#endif
}

}  // namespace

// Creates and binds the listen socket on all interfaces.
void UdpLinkSession::begin() {
  ++binding_;
  const auto port = static_cast<unsigned short>(target().port);
  boost::system::error_code error;
  if (!is_valid_port(target().port)) error = asio::error::invalid_argument;
  if (!error) socket_.open(udp::v4(), error);
  if (!error) socket_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) socket_.set_option(asio::socket_base::broadcast(true), error);
  if (!error) keep_receiving_after_port_unreachable(socket_, error);
  if (!error) socket_.bind({asio::ip::address_v4::any(), port}, error);
  if (error) {
    fail(error);
    return;
  }
  ready_ = true;  // only a bound socket may send
  receiving_ = false;
  report_event("INFO", "Listening for UDP data on port " + std::to_string(target().port));
  receive();
}

void UdpLinkSession::receive() {
  socket_.async_receive_from(
      asio::buffer(chunk_), sender_,
      [this, binding = binding_](const boost::system::error_code& e, std::size_t bytes) {
        on_datagram(binding, e, bytes);
      });
}

void UdpLinkSession::on_datagram(std::uint64_t binding, const boost::system::error_code& error,
                                 std::size_t bytes) {
  if (binding != binding_ || !is_running()) return;
  if (error) {
    fail(error);
    return;
  }
  const std::string source = sender_.address().to_string();
  if (!receiving_) {
    receiving_ = true;
    report_event("INFO", "Receiving UDP data from " + source);
  }
  split_link_lines(std::string_view(chunk_.data(), bytes),
                   [&](std::string_view part) { process_line(part, source); });
  last_datagram_ = Clock::now();
  watch_silence();
  receive();
}

// Only a link that is receiving watches the clock: an idle one sleeps until a datagram or
// stop. One wait at a time, aimed at the silence's end after the latest datagram, so a
// steady stream costs no timer work per datagram.
void UdpLinkSession::watch_silence() {
  if (watching_silence_) return;
  watching_silence_ = true;
  silence_timer_.expires_at(last_datagram_ + timings().udp_silence);
  silence_timer_.async_wait([this, binding = binding_](const boost::system::error_code& e) {
    if (binding != binding_) return;
    watching_silence_ = false;
    if (e || !is_running() || !receiving_) return;
    if (Clock::now() < last_datagram_ + timings().udp_silence) {
      watch_silence();  // a datagram came meanwhile
      return;
    }
    receiving_ = false;
    report_event("INFO", "No UDP data received in last 5 seconds");
  });
}

bool UdpLinkSession::queue_command(std::string text) {
  asio::post(strand(), [this, text = std::move(text)]() mutable {
    if (!is_running()) return;
    commands_.push_back(std::move(text));
    if (!pacing_) send_next_command();
  });
  return true;
}

// Sends the oldest request; the next one leaves a pacing gap after it.
void UdpLinkSession::send_next_command() {
  pacing_ = !commands_.empty();
  if (!pacing_) return;
  std::string text = std::move(commands_.front());
  commands_.pop_front();
  send_datagram(std::move(text), [this] {
    pacing_timer_.expires_after(timings().send_pacing);
    pacing_timer_.async_wait([this](const boost::system::error_code& e) {
      if (!e && is_running()) send_next_command();
    });
  });
}

// One datagram to Expedition's address at the request port; `then` runs when it has left
// or failed. Dropped without a message while no socket is bound.
void UdpLinkSession::send_datagram(std::string text, std::function<void()> then) {
  if (!ready_) {
    if (then) then();
    return;
  }
  if (!is_valid_port(target().tx_port)) {
    const boost::system::error_code error = asio::error::invalid_argument;
    report_event("ERROR", "Send failed: " + error.message());
    if (then) then();
    return;
  }
  const auto port = static_cast<unsigned short>(target().tx_port);
  boost::system::error_code not_an_address;
  const auto address = asio::ip::make_address_v4(target().host, not_an_address);
  if (!not_an_address) {
    send_to(std::move(text), {address, port}, std::move(then));
    return;
  }
  resolver_.async_resolve(
      udp::v4(), target().host, std::to_string(port), udp::resolver::flags(),
      [this, text = std::move(text), then = std::move(then)](
          boost::system::error_code e, const udp::resolver::results_type& found) mutable {
        if (!is_running()) return;
        if (!e && found.empty()) e = asio::error::host_not_found;
        if (e) {
          report_event("ERROR", "Send failed: " + e.message());
          if (then) then();
          return;
        }
        send_to(std::move(text), found.begin()->endpoint(), std::move(then));
      });
}

void UdpLinkSession::send_to(std::string text, const udp::endpoint& target,
                             std::function<void()> then) {
  if (!ready_) {
    if (then) then();
    return;
  }
  // The text lives in the handler until the send has ended, even when it is aborted.
  auto owned = std::make_unique<std::string>(std::move(text));
  const auto bytes = asio::buffer(*owned);
  socket_.async_send_to(bytes, target,
                        [this, owned = std::move(owned), then = std::move(then)](
                            const boost::system::error_code& e, std::size_t) {
                          if (!is_running()) return;
                          if (e && e != asio::error::operation_aborted) {
                            report_event("ERROR", "Send failed: " + e.message());
                          }
                          if (then) then();
                        });
}

// Closes the listen socket; its pending receive ends as aborted and, now of an old
// binding, does nothing. Queued requests wait for the next binding.
void UdpLinkSession::end_binding() {
  ++binding_;
  ready_ = false;
  watching_silence_ = false;
  silence_timer_.cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// The socket was lost: reported, closed, and bound again after the pause.
void UdpLinkSession::fail(const boost::system::error_code& error) {
  report_event("ERROR", "UDP port " + std::to_string(target().port) + ": " + error.message());
  end_binding();
  retry_later("Retrying in 3 seconds...");
}

void UdpLinkSession::close_sockets() {
  end_binding();
  commands_.clear();
  pacing_ = false;
  pacing_timer_.cancel();
  resolver_.cancel();
}

}  // namespace kv3
