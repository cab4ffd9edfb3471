#pragma once
// One Start of an ExpeditionLink, in Asio's asynchronous style: an io_context that the
// link's one thread runs, and a strand that every handler runs on, so no two handlers ever
// run at once and none of them waits. The TCP and UDP halves derive from it and keep their
// sockets, timers and queues, which only their handlers touch. From other threads come
// stop(), send(), send_command() and the state queries: they read atomics or post to the
// strand, and never touch a socket.
//
// stop() closes the report gate (so no link event follows it) and posts the closing of
// every socket and timer; each pending operation then ends as aborted, its handler sees the
// link stopped and starts nothing new, and once none is left run() returns and the thread
// ends. Nothing outlives the thread: the session is destroyed only after it has been joined.

// Standard headers first: Asio chooses its allocator by what the standard library
// has declared so far, and every file must make the same choice.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "link/expedition_link.h"
#include "link/link_report_gate.h"

namespace kv3 {

namespace asio = boost::asio;

// Where a Start points the link: Expedition's host and port, and in UDP mode the port its
// requests go to.
struct LinkTarget {
  std::string host;
  int port = 0;
  int tx_port = 0;
};

class LinkSession : public CommandSender {
 public:
  using Strand = asio::strand<asio::io_context::executor_type>;

  LinkSession(ExpeditionInterpreter& interpreter, PacketCallback on_packet, LinkTimings timings,
              LinkTarget target);
  ~LinkSession() override = default;

  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // Controlling thread, before run() starts: the link is running from here on.
  void open();
  // The link thread: connects or binds, then runs every handler until stop() has closed
  // everything.
  void run();
  // Any thread; returns once no link event is being reported on another thread.
  void stop();
  // Any thread: hands the text to the socket's queue. False when stopped or not connected
  // (TCP) / not bound (UDP).
  bool send(std::string text);
  // The interpreter's name requests: "*", the checksum and CR LF appended, then queued.
  bool send_command(const std::string& command) final;

  bool is_running() const { return gate_.is_open(); }
  // True once run() has returned.
  bool has_finished() const { return finished_.load(std::memory_order_acquire); }
  // True inside one of this session's handlers (its callback, say).
  bool is_own_thread() const { return strand_.running_in_this_thread(); }

 protected:
  // All on the strand.
  virtual void begin() = 0;                          // connect or bind
  virtual void write(std::string text) = 0;          // hand the text to the socket now
  virtual bool queue_command(std::string text) = 0;  // any thread: TCP writes, UDP paces
  virtual void close_sockets() = 0;                  // at stop: every socket and timer

  // A link event, unless stopped.
  void report_event(const std::string& source, const std::string& message);
  // A line, or a message of the interpreter: also shortly after stop.
  void deliver(const std::string& source, const std::string& message);
  // Interprets one received line and reports it with `source`.
  void process_line(std::string_view line, const std::string& source);
  // Reports `notice` and calls begin() again after the retry pause, unless stopped.
  void retry_later(const std::string& notice);

  const Strand& strand() const { return strand_; }
  const LinkTimings& timings() const { return timings_; }
  const LinkTarget& target() const { return target_; }
  std::string host_and_port() const;

  // Connected (TCP) or bound (UDP): send() may queue. Written on the strand.
  std::atomic<bool> ready_{false};

 private:
  void report_channel_limit(const std::string& channel);

  ExpeditionInterpreter& interpreter_;
  const PacketCallback on_packet_;
  const LinkTimings timings_;
  const LinkTarget target_;
  LinkReportGate gate_;
  std::atomic<bool> finished_{false};
  bool channel_limit_reported_ = false;  // once per Start; strand only

  asio::io_context io_{1};  // run by one thread
  Strand strand_{asio::make_strand(io_)};
  asio::steady_timer retry_timer_{strand_};
};

// True for a port number a socket can take.
inline bool is_valid_port(int port) { return port >= 0 && port <= 65535; }

}  // namespace kv3
