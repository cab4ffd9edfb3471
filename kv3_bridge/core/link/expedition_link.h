#pragma once
// The Expedition link, TCP client or UDP listener. Created, started and destroyed on the
// controlling (GUI) thread; stop(), send(), send_command() and the state queries may come
// from any thread, but not while start() runs.
//
// Each start() begins a session (link_session.h) on a thread of its own that runs the
// session's Asio event loop: connecting, reading, binding, receiving, writing requests and
// every wait are asynchronous operations with Asio's own timers, on one strand. stop()
// never waits for the network: it closes every socket and timer through the strand, which
// ends a connect, a read, a write to a peer that does not read, a receive or a pause at
// once, and the thread ends when the last handler has returned. The next start() or the
// destructor joins it (a matter of moments). A stopped link must therefore be kept until
// has_finished() is true, or destroyed. Each Start has its own session, so the thread of a
// stopped link never touches its successor's.
//
// After stop() has returned no further link event ("INFO"/"ERROR") is reported; the lines
// of the chunk or datagram being handled at that moment are still interpreted and reported.
// The callback may stop its own link, but may not start or destroy it (the thread cannot
// join itself).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "protocol/expedition_protocol.h"
#include "store/data_store.h"

namespace kv3 {

// (source, message): source is "INFO", "ERROR" or the sender's address. Called on the
// link's thread; must return quickly and must not wait for the thread that calls stop().
using PacketCallback = std::function<void(const std::string& source, const std::string& message)>;

// Longest line kept while waiting for its line end. A TCP line that grows beyond it is
// dropped whole, up to and including its next "\n" (reported once as an "ERROR"), and the
// text after that line end is read as usual; so the line buffer never holds more than this
// plus one read. No real sentence comes near it, and a UDP datagram cannot exceed it.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

// The link's waits. Tests shorten them; the messages keep naming the normal ones.
struct LinkTimings {
  std::chrono::milliseconds connect_timeout{5000};  // TCP: connect (name lookup included)
  std::chrono::milliseconds retry_pause{3000};      // TCP reconnect / UDP rebind pause
  std::chrono::milliseconds udp_silence{5000};      // UDP: quiet time before the report
  std::chrono::milliseconds send_pacing{250};       // UDP: least gap between two requests
};

class LinkSession;

class ExpeditionLink : public CommandSender {
 public:
  // Each received line goes to `interpreter`, which must outlive the link's thread.
  ExpeditionLink(ExpeditionInterpreter& interpreter, PacketCallback on_packet,
                 LinkTimings timings = {});
  // Stops and joins the thread; never from the link's own callback.
  ~ExpeditionLink() override;

  ExpeditionLink(const ExpeditionLink&) = delete;
  ExpeditionLink& operator=(const ExpeditionLink&) = delete;

  // False (and nothing changes) when already running or called from the link's own
  // callback. Validates nothing: a bad address or port shows up through on_packet. "UDP"
  // in any letter case selects UDP, anything else TCP.
  bool start(const std::string& host, int port, const std::string& protocol = "TCP",
             int tx_port = 0);
  // Any thread; returns at once (see the comment at the top).
  void stop();
  // Any thread: true if queued for the socket; false when not running or not connected /
  // not bound. A write or send that then fails reports "Send failed: {error}".
  bool send(const std::string& text);
  // Appends "*", the checksum and CR LF; TCP queues the write, UDP queues it for the
  // paced sends.
  bool send_command(const std::string& command) override;
  bool is_running() const;
  // True once stop() was called and the thread has ended (or none was started).
  bool has_finished() const;

 private:
  void join();

  ExpeditionInterpreter& interpreter_;
  const PacketCallback on_packet_;
  const LinkTimings timings_;
  std::unique_ptr<LinkSession> session_;  // the latest Start's
  std::thread thread_;                    // runs session_
};

}  // namespace kv3
