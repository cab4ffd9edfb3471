// The UDP threads: the receive loop (bind, receive, rebind, until stop) and the send loop
// that paces the queued requests.
#include "link/expedition_link.h"
#include "link/expedition_link_impl.h"

#include <boost/asio/ip/address_v4.hpp>

#ifdef _WIN32
#include <mstcpip.h>  // after Asio, which brings winsock2.h
#endif

namespace kv3 {

namespace {

using asio::ip::udp;
using SteadyClock = LinkEventLoop::Clock;

// A finished receive: the bytes' count (in LinkCompletion) and who sent them. Receive
// thread only.
struct Datagram : LinkCompletion {
  udp::endpoint sender;
};

// Windows reports an ICMP "port unreachable" for an earlier datagram (a request sent while
// Expedition was not listening) as a failure of the next receive; that must not cost the
// listen socket. Elsewhere nothing to do.
void keep_receiving_after_port_unreachable(udp::socket& socket, boost::system::error_code& error) {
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

void ExpeditionLink::Impl::udp_loop() {
  while (running) {
    udp_session();
    close_socket();
    if (!running) break;
    report_event("INFO", "Retrying in 3 seconds...");
    loop.pause(timings.retry_pause);
  }
}

// Creates and binds the listen socket on all interfaces. False, after the report, on failure.
bool ExpeditionLink::Impl::udp_bind() {
  boost::system::error_code error;
  if (!is_valid_port(port)) error = asio::error::invalid_argument;
  {
    std::lock_guard lock(socket_mutex);
    udp_socket.emplace(loop.context());
    if (!error) udp_socket->open(udp::v4(), error);
    if (!error) udp_socket->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) udp_socket->set_option(asio::socket_base::broadcast(true), error);
    if (!error) keep_receiving_after_port_unreachable(*udp_socket, error);
    if (!error) {
      udp_socket->bind({asio::ip::address_v4::any(), static_cast<unsigned short>(port)}, error);
    }
    socket_ready = !error;  // only a bound socket may send
  }
  if (error) {
    report_event("ERROR", "UDP port " + std::to_string(port) + ": " + error.message());
    return false;
  }
  return true;
}

void ExpeditionLink::Impl::udp_session() {
  if (!udp_bind()) return;
  report_event("INFO", "Listening for UDP data on port " + std::to_string(port));
  bool receiving = false;
  while (running) {
    auto datagram = std::make_shared<Datagram>();
    {
      std::lock_guard lock(socket_mutex);
      udp_socket->async_receive_from(asio::buffer(udp_chunk), datagram->sender,
                                     [datagram](const boost::system::error_code& e, std::size_t bytes) {
                                       datagram->done = true;
                                       datagram->error = e;
                                       datagram->bytes = bytes;
                                     });
    }
    // The receive stays pending across silence reports. Only a link that is receiving
    // watches the clock: an idle one sleeps until a datagram or stop.
    const auto arrived = [&] { return datagram->done; };
    const auto wait = [&] {
      return receiving ? loop.run_until(arrived, SteadyClock::now() + timings.udp_silence)
                       : loop.run_until(arrived);
    };
    while (!wait()) {
      if (loop.stopped()) return;
      if (receiving) {
        receiving = false;
        report_event("INFO", "No UDP data received in last 5 seconds");
      }
    }
    if (datagram->error) {
      report_event("ERROR", "UDP port " + std::to_string(port) + ": " + datagram->error.message());
      return;
    }
    const std::string source = datagram->sender.address().to_string();
    if (!receiving) {
      receiving = true;
      report_event("INFO", "Receiving UDP data from " + source);
    }
    split_link_lines(std::string_view(udp_chunk.data(), datagram->bytes),
                     [&](std::string_view part) { process_line(part, source); });
  }
}

void ExpeditionLink::Impl::udp_send_loop() {
  while (running) {
    const auto command = send_queue.take();
    if (!command) continue;
    send(*command);
    // At most one request per pacing gap reaches Expedition.
    send_queue.pause(timings.send_pacing);
  }
}

}  // namespace kv3
