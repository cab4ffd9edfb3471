#pragma once
// The state an ExpeditionLink shares with its threads. Held by the listener and by each of its
// threads (shared_ptr), so it outlives whichever of them ends last.
//
// Guards: `running` is atomic. `report_mutex` makes "check running, then report a link
// event" one step against stop(), so no link event follows stop(). `socket_mutex` guards
// the socket objects and `socket_ready`: the receive thread opens, arms and closes them
// under it, send() uses them under it from any thread, and nobody holds it while the event
// loop runs, so stop() (which never takes it) ends a blocked operation at once.

// Standard headers first: Asio chooses its allocator by what the standard library
// has declared so far, and every file must make the same choice.
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "link/expedition_link.h"
#include "link/link_event_loop.h"
#include "link/link_line_buffer.h"
#include "link/link_send_queue.h"

namespace kv3 {

inline constexpr std::size_t TCP_READ_BYTES = 4096;
inline constexpr std::size_t UDP_DATAGRAM_BYTES = 65535;

struct ExpeditionLink::Impl : CommandSender {
  Impl(ExpeditionInterpreter& line_interpreter, PacketCallback callback,
       LinkTimings link_timings)
      : interpreter(line_interpreter), on_packet(std::move(callback)), timings(link_timings) {}

  // Public operations (expedition_link.cpp).
  void stop();
  bool send(const std::string& text);
  bool send_command(const std::string& command) override;
  void join_threads();
  bool is_own_thread() const;

  // Reporting and line handling (expedition_link.cpp).
  void report_event(const std::string& source, const std::string& message);
  void deliver(const std::string& source, const std::string& message);
  void process_line(std::string_view line, const std::string& source);
  void report_channel_limit(const std::string& channel);
  void close_socket();
  bool send_udp(const std::string& text);
  bool send_tcp(const std::string& text);

  // The TCP receive thread (expedition_link_tcp.cpp).
  void connect_loop();
  bool tcp_connect();
  std::optional<asio::ip::tcp::endpoint> tcp_target(LinkEventLoop::Clock::time_point deadline);
  void report_connect_error(const boost::system::error_code& error);
  void tcp_read(LinkLineBuffer& buffer);

  // The UDP threads (expedition_link_udp.cpp).
  void udp_loop();
  void udp_session();
  bool udp_bind();
  void udp_send_loop();

  std::string host_and_port() const { return host + ":" + std::to_string(port); }

  ExpeditionInterpreter& interpreter;
  const PacketCallback on_packet;
  const LinkTimings timings;

  std::atomic<bool> running{false};
  std::atomic<int> active_threads{0};
  std::atomic<bool> channel_limit_reported{false};
  std::recursive_mutex report_mutex;  // recursive: the callback itself may call stop()

  // Written by start() while no thread of this listener runs; read-only for the threads.
  std::string host;
  int port = 0;
  int tx_port = 0;
  std::string protocol = "TCP";

  LinkEventLoop loop;  // before the sockets: they are destroyed first
  std::mutex socket_mutex;
  std::optional<asio::ip::tcp::socket> tcp_socket;
  std::optional<asio::ip::udp::socket> udp_socket;
  bool socket_ready = false;  // connected (TCP) or bound (UDP): send() may use it

  // Receive buffers live as long as the loop, so an operation aborted at stop never
  // points at freed memory.
  std::array<char, TCP_READ_BYTES> tcp_chunk{};
  std::array<char, UDP_DATAGRAM_BYTES> udp_chunk{};

  LinkSendQueue send_queue;
  std::thread receive_thread;
  std::thread send_thread;
};

// True for a port number a socket can take.
inline bool is_valid_port(int port) { return port >= 0 && port <= 65535; }

}  // namespace kv3
