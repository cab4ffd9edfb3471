// The TCP receive thread: connect, read, reconnect, until stop.
#include "link/expedition_link.h"
#include "link/expedition_link_impl.h"

#include <boost/asio/ip/address_v4.hpp>

namespace kv3 {

namespace {

using asio::ip::tcp;
using SteadyClock = LinkEventLoop::Clock;

// A finished host-name look-up: the first address found. Receive thread only.
struct TcpLookup : LinkCompletion {
  tcp::endpoint endpoint;
};

}  // namespace

void ExpeditionLink::Impl::connect_loop() {
  // Lives as long as the thread: a tail left by one connection joins the next one's text.
  LinkLineBuffer buffer(MAX_LINE_BYTES);
  while (running) {
    if (tcp_connect()) tcp_read(buffer);
    buffer.end_connection();
    close_socket();
    if (!running) break;
    report_event("INFO", "Reconnecting in 3 seconds...");
    loop.pause(timings.retry_pause);
  }
}

// Opens the socket and connects it within the time-out (name lookup included). False, after
// the report, when that failed; false without a report when stopped.
bool ExpeditionLink::Impl::tcp_connect() {
  const auto deadline = SteadyClock::now() + timings.connect_timeout;
  boost::system::error_code error;
  if (!is_valid_port(port)) error = asio::error::invalid_argument;
  {
    std::lock_guard lock(socket_mutex);
    tcp_socket.emplace(loop.context());
    if (!error) tcp_socket->open(tcp::v4(), error);
  }
  if (error) {
    report_event("ERROR", error.message());
    return false;
  }
  const auto target = tcp_target(deadline);
  if (!target) return false;

  auto connect = std::make_shared<LinkCompletion>();
  {
    std::lock_guard lock(socket_mutex);
    tcp_socket->async_connect(*target, [connect](const boost::system::error_code& e) {
      connect->done = true;
      connect->error = e;
    });
  }
  // Left pending on a time-out: closing the socket afterwards aborts it.
  if (!loop.run_until([&] { return connect->done; }, deadline)) {
    report_event("ERROR", "Connection timeout to " + host_and_port());
    return false;
  }
  if (connect->error) {
    report_connect_error(connect->error);
    return false;
  }
  {
    std::lock_guard lock(socket_mutex);
    socket_ready = true;
  }
  report_event("INFO", "Connected to " + host_and_port());
  return true;
}

// Expedition's address: the IPv4 text itself, or the first IPv4 address the name resolves
// to before the deadline. Nothing, after the report, when there is none.
std::optional<tcp::endpoint> ExpeditionLink::Impl::tcp_target(
    LinkEventLoop::Clock::time_point deadline) {
  boost::system::error_code error;
  const auto address = asio::ip::make_address_v4(host, error);
  if (!error) return tcp::endpoint(address, static_cast<unsigned short>(port));
  auto lookup = std::make_shared<TcpLookup>();
  tcp::resolver resolver(loop.context());
  // No "address configured" flag: a PC with only its loopback up still finds "localhost".
  resolver.async_resolve(tcp::v4(), host, std::to_string(port), tcp::resolver::flags(),
                         [lookup](const boost::system::error_code& e, tcp::resolver::results_type found) {
                           lookup->done = true;
                           lookup->error = e;
                           if (!e && found.empty()) lookup->error = asio::error::host_not_found;
                           if (!lookup->error) lookup->endpoint = found.begin()->endpoint();
                         });
  if (!loop.run_until([&] { return lookup->done; }, deadline)) {
    report_event("ERROR", "Connection timeout to " + host_and_port());
    return std::nullopt;
  }
  if (lookup->error) {
    report_event("ERROR", lookup->error.message());
    return std::nullopt;
  }
  return lookup->endpoint;
}

void ExpeditionLink::Impl::report_connect_error(const boost::system::error_code& error) {
  if (error == asio::error::connection_refused) {
    report_event("ERROR", "Connection refused to " + host_and_port());
  } else if (error == asio::error::timed_out) {
    report_event("ERROR", "Connection timeout to " + host_and_port());
  } else {
    report_event("ERROR", error.message());
  }
}

// Reads until the peer closes, the socket fails or stop. A silent peer is simply waited for.
void ExpeditionLink::Impl::tcp_read(LinkLineBuffer& buffer) {
  const auto on_line = [this](std::string_view line) { process_line(line, host); };
  while (running) {
    auto read = std::make_shared<LinkCompletion>();
    {
      std::lock_guard lock(socket_mutex);
      tcp_socket->async_read_some(asio::buffer(tcp_chunk),
                                  [read](const boost::system::error_code& e, std::size_t bytes) {
                                    read->done = true;
                                    read->error = e;
                                    read->bytes = bytes;
                                  });
    }
    if (!loop.run_until([&] { return read->done; })) return;
    if (read->error == asio::error::eof) {
      report_event("INFO", "Connection closed by server");
      return;
    }
    if (read->error) {
      report_event("ERROR", read->error.message());
      return;
    }
    if (buffer.feed(std::string_view(tcp_chunk.data(), read->bytes), on_line) > 0) {
      report_event("ERROR", "Dropped a line longer than " + std::to_string(MAX_LINE_BYTES) +
                                " bytes");
    }
  }
}

}  // namespace kv3
