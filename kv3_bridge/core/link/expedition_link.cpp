#include "link/expedition_link.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <exception>
#include <system_error>

#include "link/expedition_link_impl.h"
#include "text/ascii.h"

namespace kv3 {

namespace {

// A thread that ends by itself: joined, unless it is the calling thread (a callback that
// destroys or restarts its own listener), which is left to end on its own; it holds its
// own reference to the shared state.
void join_or_release(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

// --- ExpeditionLink -----------------------------------------------------------------

ExpeditionLink::ExpeditionLink(ExpeditionInterpreter& interpreter, PacketCallback on_packet,
                               LinkTimings timings)
    : impl_(std::make_shared<Impl>(interpreter, std::move(on_packet), timings)) {}

ExpeditionLink::~ExpeditionLink() {
  impl_->stop();
  impl_->join_threads();
}

bool ExpeditionLink::start(const std::string& host, int port, const std::string& protocol,
                           int tx_port) {
  Impl& state = *impl_;
  if (state.running) return false;
  // Restarting from inside the listener's own callback would leave the calling thread
  // running beside the new ones.
  if (state.is_own_thread()) return false;
  state.join_threads();  // of an earlier run: they were told to stop and end at once
  state.host = host;
  state.port = port;
  state.tx_port = tx_port == 0 ? port : tx_port;
  state.protocol = to_ascii_upper(protocol);
  state.channel_limit_reported = false;
  const bool udp = state.protocol == "UDP";
  state.loop.restart();
  state.send_queue.reopen();
  state.running = true;
  try {
    ++state.active_threads;
    state.receive_thread = std::thread([shared = impl_, udp] {
      udp ? shared->udp_loop() : shared->connect_loop();
      --shared->active_threads;
    });
    if (udp) {
      ++state.active_threads;
      state.send_thread = std::thread([shared = impl_] {
        shared->udp_send_loop();
        --shared->active_threads;
      });
    }
  } catch (const std::system_error&) {
    --state.active_threads;  // the thread that could not be created
    state.stop();
    return false;
  }
  return true;
}

void ExpeditionLink::stop() { impl_->stop(); }

bool ExpeditionLink::send(const std::string& text) { return impl_->send(text); }

bool ExpeditionLink::send_command(const std::string& command) {
  return impl_->send_command(command);
}

bool ExpeditionLink::is_running() const { return impl_->running; }

bool ExpeditionLink::has_finished() const {
  return !impl_->running && impl_->active_threads == 0;
}

// --- Impl: operations ---------------------------------------------------------------

void ExpeditionLink::Impl::stop() {
  {
    std::lock_guard lock(report_mutex);
    running = false;
  }
  loop.stop();
  send_queue.close();
}

bool ExpeditionLink::Impl::is_own_thread() const {
  const auto self = std::this_thread::get_id();
  return receive_thread.get_id() == self || send_thread.get_id() == self;
}

void ExpeditionLink::Impl::join_threads() {
  join_or_release(receive_thread);
  join_or_release(send_thread);
}

bool ExpeditionLink::Impl::send(const std::string& text) {
  if (!running) return false;
  return protocol == "UDP" ? send_udp(text) : send_tcp(text);
}

bool ExpeditionLink::Impl::send_command(const std::string& command) {
  if (!running) return false;
  std::string full = command + "*" + calculate_command_checksum(command) + "\r\n";
  if (protocol == "UDP") {
    send_queue.put(std::move(full));
    return true;
  }
  return send(full);
}

bool ExpeditionLink::Impl::send_tcp(const std::string& text) {
  boost::system::error_code error;
  {
    std::lock_guard lock(socket_mutex);
    if (!socket_ready || !tcp_socket) return false;
    asio::write(*tcp_socket, asio::buffer(text), error);
  }
  if (!error) return true;
  report_event("ERROR", "Send failed: " + error.message());
  return false;
}

bool ExpeditionLink::Impl::send_udp(const std::string& text) {
  {
    std::lock_guard lock(socket_mutex);
    if (!socket_ready || !udp_socket) return false;
  }
  boost::system::error_code error;
  asio::ip::udp::endpoint target;
  if (!is_valid_port(tx_port)) {
    error = asio::error::invalid_argument;
  } else {
    // Looked up outside the socket guard: a host name can take a moment.
    const auto address = asio::ip::make_address_v4(host, error);
    if (!error) {
      target = {address, static_cast<unsigned short>(tx_port)};
    } else {
      asio::io_context lookup_context;
      asio::ip::udp::resolver resolver(lookup_context);
      const auto results = resolver.resolve(asio::ip::udp::v4(), host, std::to_string(tx_port),
                                            asio::ip::udp::resolver::flags(), error);
      if (!error && !results.empty()) target = results.begin()->endpoint();
    }
  }
  if (!error) {
    std::lock_guard lock(socket_mutex);
    if (!socket_ready || !udp_socket) return false;
    udp_socket->send_to(asio::buffer(text), target, 0, error);
  }
  if (!error) return true;
  report_event("ERROR", "Send failed: " + error.message());
  return false;
}

void ExpeditionLink::Impl::close_socket() {
  std::lock_guard lock(socket_mutex);
  socket_ready = false;
  boost::system::error_code ignored;
  if (tcp_socket) {
    tcp_socket->close(ignored);
    tcp_socket.reset();
  }
  if (udp_socket) {
    udp_socket->close(ignored);
    udp_socket.reset();
  }
}

// --- Impl: reporting ----------------------------------------------------------------

void ExpeditionLink::Impl::report_event(const std::string& source, const std::string& message) {
  // Holding the guard across the call is what keeps a stop() from slipping in between the
  // check and the report.
  std::lock_guard lock(report_mutex);
  if (!running) return;
  deliver(source, message);
}

void ExpeditionLink::Impl::deliver(const std::string& source, const std::string& message) {
  if (!on_packet) return;
  try {
    on_packet(source, message);
  } catch (const std::exception&) {
    // A failing callback must not end the link; the line or event is simply not shown.
  }
}

void ExpeditionLink::Impl::report_channel_limit(const std::string& channel) {
  // Once per listener, that is once per Start: the first number tells the operator enough.
  if (channel_limit_reported.exchange(true)) return;
  deliver("ERROR", "Channel limit of " + std::to_string(MAX_CHANNELS) + " reached: channel " +
                       channel + " and any later new channel are not stored");
}

void ExpeditionLink::Impl::process_line(std::string_view line, const std::string& source) {
  const std::string_view text = strip_link_whitespace(line);
  if (text.empty()) return;
  std::string reported;
  try {
    reported = interpreter.parse_expedition_packet(
        text, this, [this](const std::string& message) { deliver("INFO", message); },
        [this](const std::string& channel) { report_channel_limit(channel); });
  } catch (const std::exception&) {
    // The interpreter does not throw for anything on the wire; should it fail otherwise
    // (out of memory), the line is still shown and the link goes on.
    reported = std::string(text);
  }
  deliver(source, reported);
}

}  // namespace kv3
