#pragma once
// The Expedition link, TCP client or UDP listener. Created, started and stopped on the GUI
// thread; the receive thread, the UDP send thread and any thread calling send() come in too.
//
// Threads and who owns them. Each start() creates a receive thread (the TCP connect loop or
// the UDP receive loop) and, in UDP mode, a send thread that sends queued requests one by
// one. Both are std::threads owned by the listener object; the destructor stops the
// listener and joins them. stop() never waits: it clears the running flag, stops the
// receive thread's own event loop (which ends a connect, a receive or a pause at once) and
// wakes the send thread's queue wait and pause; each thread then closes its own socket and
// ends. What the threads share (flag, socket, queue, event loop) lives in a shared state
// that each thread also holds a reference to, so it stays valid until the last of them has
// ended, even when the listener is destroyed from inside its own callback. A stopped
// listener must therefore be kept until has_finished() is true, or destroyed (which waits
// for the threads, a matter of moments). Each listener has its own state, so the threads of
// a stopped listener never touch those of its successor.
//
// After stop() has returned no further link event ("INFO"/"ERROR") is reported; the lines
// of the chunk or datagram being handled at that moment are still interpreted and reported.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "protocol/expedition_protocol.h"
#include "store/data_store.h"

namespace kv3 {

// (source, message): source is "INFO", "ERROR" or the sender's address. Called on the
// receive thread and, for UDP send failures, on the send thread; must return quickly and
// must not wait for the thread that calls stop().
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

class ExpeditionLink : public CommandSender {
 public:
  // Each received line goes to `interpreter`, which must outlive the listener's threads.
  ExpeditionLink(ExpeditionInterpreter& interpreter, PacketCallback on_packet,
                 LinkTimings timings = {});
  ~ExpeditionLink() override;

  ExpeditionLink(const ExpeditionLink&) = delete;
  ExpeditionLink& operator=(const ExpeditionLink&) = delete;

  // False (and nothing changes) when already running. Validates nothing: a bad address or
  // port shows up through on_packet. "UDP" in any letter case selects UDP, anything else TCP.
  bool start(const std::string& host, int port, const std::string& protocol = "TCP",
             int tx_port = 0);
  // Returns at once; see the comment at the top.
  void stop();
  // True if handed to the socket; false when not running, not connected / not bound, or the
  // socket failed (then "Send failed: {error}" is reported).
  bool send(const std::string& text);
  // Appends "*", the checksum and CR LF; TCP sends on the calling thread, UDP queues.
  bool send_command(const std::string& command) override;
  bool is_running() const;
  // True once stop() was called and both threads have ended (or none was started).
  bool has_finished() const;

 private:
  struct Impl;  // the state shared with the threads (expedition_link_impl.h)
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv3
