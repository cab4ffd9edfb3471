/*
 * Exchanges datagrams with one bridge through a single IPv4 socket and keeps a timestamped record
 * of each non-blank line that arrives. start() resolves the bridge, binds the socket, queues the
 * first receive and only then launches the thread that runs the handlers. Received lines go to the
 * line handler, whose replies share one output queue with the data from send_datagram(). Public
 * calls reach the socket by posting to that thread, while the counters are atomic and the received
 * lines sit behind a mutex.
 */
#include "sim_udp_peer.h"

#include "bind_failure.h"
#include "text/number_parse.h"

#include <array>
#include <boost/asio.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace kv3 {
namespace asio = boost::asio;
}  // namespace kv3

namespace kv3::sim {
namespace {

using asio::ip::udp;

std::string endpoint_text(const udp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

struct SimUdpPeer::Impl {
  LineHandler on_line;
  EventHandler on_event;
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint bridge;
  std::thread thread;
  // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut short.
  std::array<char, 65536> input{};
  udp::endpoint sender;
  // Datagrams waiting to be sent, each with its destination; network thread only.
  std::deque<std::pair<udp::endpoint, std::string>> output;
  std::atomic<int> port{0};
  // Counts replies as well as data for the bridge; a datagram counts once the system accepts it,
  // which does not prove delivery.
  std::atomic<std::size_t> sent{0};
  mutable std::mutex received_mutex;
  std::vector<ReceivedLine> received;
  bool started = false;

  void event(const std::string& text) {
    if (on_event) on_event(text);
  }

  // Windows (and Linux for some sockets) reports a datagram that found no listener, such as
  // data sent before the bridge runs, as an error of the next receive: not a reason to stop.
  static bool is_refused_send(const boost::system::error_code& error) {
    return error == asio::error::connection_reset || error == asio::error::connection_refused;
  }

  void receive_next() {
    socket.async_receive_from(asio::buffer(input), sender,
                              [this](const boost::system::error_code& error, std::size_t size) {
                                // The socket can be closed after a receive has completed but
                                // before this handler runs, so the error code alone does not
                                // reveal a stop.
                                if (error == asio::error::operation_aborted || !socket.is_open()) return;
                                if (!error) {
                                  handle_datagram(std::string_view(input.data(), size));
                                } else if (!is_refused_send(error)) {
                                  event("UDP receive stopped: " + error.message());
                                  return;
                                }
                                // Must follow handle_datagram(), which reads a view into the input
                                // buffer that the next receive overwrites.
                                receive_next();
                              });
  }

  void handle_datagram(std::string_view datagram) {
    const std::string from = endpoint_text(sender);
    const udp::endpoint reply_to = sender;
    // One datagram may hold several lines, and the last needs no newline: "A\n\nB" yields "A" and
    // "B", the blank one being skipped. No partial line carries over to the next datagram.
    while (!datagram.empty()) {
      const auto end = datagram.find('\n');
      const std::string line(trim_blanks(datagram.substr(0, end)));
      datagram = end == std::string_view::npos ? std::string_view() : datagram.substr(end + 1);
      if (line.empty()) continue;
      {
        // The lock ends before the line handler runs, so that handler can call received_lines()
        // without deadlock.
        std::lock_guard lock(received_mutex);
        received.push_back({line, from, std::chrono::steady_clock::now()});
      }
      if (!on_line) continue;
      if (auto reply = on_line(line)) queue(reply_to, *reply + "\r\n");
    }
  }

  void queue(const udp::endpoint& to, std::string bytes) {
    output.emplace_back(to, std::move(bytes));
    // A size of 1 means the queue was empty and no send is running. With more entries, the
    // completion handler in send_next() gets to the new one in turn.
    if (output.size() == 1) send_next();
  }

  void send_next() {
    socket.async_send_to(asio::buffer(output.front().second), output.front().first,
                         [this](const boost::system::error_code& error, std::size_t) {
                           if (error == asio::error::operation_aborted) return;
                           if (error) event("UDP send: " + error.message());
                           else ++sent;
                           // The entry stays at the front until its send completes, because the
                           // socket reads straight from its string. A failed datagram is dropped
                           // too, so it does not hold up those behind it.
                           output.pop_front();
                           if (!output.empty()) send_next();
                         });
  }
};

SimUdpPeer::SimUdpPeer(LineHandler on_line, EventHandler on_event)
    : impl_(std::make_shared<Impl>()) {
  impl_->on_line = std::move(on_line);
  impl_->on_event = std::move(on_event);
}

SimUdpPeer::~SimUdpPeer() { stop(); }

bool SimUdpPeer::start(const std::string& bind_address, int listen_port,
                       const std::string& bridge_host, int bridge_port, std::string* error) {
  if (impl_->started) return false;
  boost::system::error_code failure;
  udp::resolver resolver(impl_->io);
  const auto found = resolver.resolve(udp::v4(), bridge_host, std::to_string(bridge_port), failure);
  if (failure || found.empty()) {
    if (error) {
      *error = "UDP: cannot find the bridge's address " + bridge_host + ": " +
               (failure ? failure.message() : std::string("no IPv4 address"));
    }
    return false;
  }
  impl_->bridge = *found.begin();
  // From here each step runs only if the earlier ones succeeded, so the first failure is the one
  // reported below.
  const auto address = asio::ip::make_address_v4(bind_address, failure);
  const udp::endpoint local(address, static_cast<unsigned short>(listen_port));
  if (!failure) impl_->socket.open(udp::v4(), failure);
  if (!failure) impl_->socket.set_option(udp::socket::reuse_address(true), failure);
  if (!failure) impl_->socket.set_option(asio::socket_base::broadcast(true), failure);
  if (!failure) impl_->socket.bind(local, failure);
  // Asks the socket for its port, since a listen_port of 0 leaves the choice to the system.
  if (!failure) impl_->port = impl_->socket.local_endpoint(failure).port();
  if (failure) {
    // The simulator binds the port that takes the bridge's requests: --tx-port.
    if (error) *error = bind_failure_text("UDP", bind_address, listen_port, "--tx-port", failure);
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
    return false;
  }
  impl_->started = true;
  impl_->io.restart();  // a peer stopped before can be started again
  // Queued before the thread starts: run() returns as soon as it has no work left.
  impl_->receive_next();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return true;
}

void SimUdpPeer::stop() {
  if (!impl_->started) return;
  impl_->started = false;
  // Closing on the network thread keeps the socket to one thread. It cancels the pending
  // operations, so run() runs out of work and the join below can finish.
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->socket.close(ignored);
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

int SimUdpPeer::local_port() const { return impl_->port; }

void SimUdpPeer::send_datagram(std::string bytes) {
  asio::post(impl_->io, [impl = impl_.get(), bytes = std::move(bytes)]() mutable {
    impl->queue(impl->bridge, std::move(bytes));
  });
}

std::size_t SimUdpPeer::datagrams_sent() const { return impl_->sent; }

std::vector<ReceivedLine> SimUdpPeer::received_lines() const {
  std::lock_guard lock(impl_->received_mutex);
  return impl_->received;
}

}  // namespace kv3::sim
