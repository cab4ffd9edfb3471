/*
 * Serves HTTP connections with one I/O thread that polls the sockets and a fixed set of request
 * threads that run the handler. A socket enters through adopt(), is read until a whole request is
 * framed, is queued in jobs_, and returns through returned_ to have the rest of its answer sent;
 * it then reads again, or drains and closes. mutex_ guards the flags and the lists that cross
 * threads, while connections_ needs no lock because the I/O thread alone uses it until it is
 * joined. jobs_ and returned_ hold raw pointers, so a connection must not be destroyed while it is
 * in either.
 */
#include "core/api_connections.h"

#include <algorithm>
#include <utility>

#include "core/api_error_text.h"
#include "core/api_request_framing.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kv3 {

using api_socket::Socket;

// One client connection and where its current request stands. The I/O thread owns it; while
// it is `working` one request thread has it instead (handed over and back under mutex_).
struct ConnectionEngine::Connection {
  // Changed by the I/O thread alone; request threads never touch it, so it can be read there
  // without the lock even while a connection is `working`.
  enum class State { reading, working, writing, draining, closed };

  Socket sock = api_socket::invalid_socket;
  api_socket::Endpoint peer;
  api_socket::Endpoint local;
  State state = State::reading;
  std::string in;        // received and not yet answered
  std::string out;       // answer being sent
  // Carries over from the request thread to the I/O thread: if 30000 of 50000 bytes went out
  // there, write_out() goes on at 30000.
  std::size_t out_sent = 0;
  // Length of the request at the front of `in`; bytes beyond it belong to the next, pipelined
  // request and must survive this one.
  std::size_t frame_size = 0;
  // Tells an idle connection from one with a half-sent request, which decides both its timeout and
  // its rank for eviction.
  bool request_started = false;
  bool close_after_write = false;
  // Set by a request thread instead of closing the socket, since closing is left to the I/O
  // thread.
  bool send_failed = false;
  std::size_t served = 0;
  // Not applied while `working`: expire() and poll_timeout_ms() both pass over that state.
  TimePoint deadline;
  TimePoint since;       // when the connection began waiting in its current state
};

namespace {

constexpr std::size_t read_chunk = 16 * 1024;
constexpr auto drain_time = std::chrono::milliseconds(1000);

const char* reason(int status) {
  switch (status) {
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Bad Request";
  }
}

void shutdown_sending(Socket sock) {
#ifdef _WIN32
  shutdown(sock, SD_SEND);
#else
  shutdown(sock, SHUT_WR);
#endif
}

}  // namespace

std::string refusal_answer(int status) {
  const std::string body = std::string("{\"error\":\"") + api_error_text(status) + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

ConnectionEngine::ConnectionEngine(ConnectionLimits limits, RequestRunner runner)
    : limits_(limits), runner_(std::move(runner)) {
  // With no workers, queued requests would never be answered; with a limit of 0 connections, each
  // new socket would be closed on arrival.
  limits_.workers = std::max<std::size_t>(1, limits_.workers);
  limits_.max_connections = std::max<std::size_t>(1, limits_.max_connections);
  limits_.keep_alive_max_count = std::max<std::size_t>(1, limits_.keep_alive_max_count);
}

ConnectionEngine::~ConnectionEngine() { stop(); }

// Returns false when the wake socket is unusable or the engine is already started. The flags are
// set before the threads exist, as both loops test stopping_ and would end at once on a value left
// by an earlier stop().
bool ConnectionEngine::start() {
  if (!wake_.valid() || io_thread_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    stopping_ = false;
  }
  io_thread_ = std::thread([this] { io_loop(); });
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { worker_loop(); });
  return true;
}

// Owns the socket from here on, whatever happens: it is queued for the I/O thread, or closed when
// the engine is not running or is stopping.
void ConnectionEngine::adopt(Socket sock) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ && !stopping_) {
      incoming_.push_back(sock);
      sock = api_socket::invalid_socket;
    }
  }
  if (sock != api_socket::invalid_socket) {
    api_socket::close_socket(sock);
    return;
  }
  wake_.wake();
}

// Waits for handlers already running, but drops requests still queued and answers not fully sent.
// Sockets and connections are released only after both joins, when no thread can still use them.
void ConnectionEngine::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  wake_.wake();
  if (io_thread_.joinable()) io_thread_.join();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Socket sock : incoming_) api_socket::close_socket(sock);
  incoming_.clear();
  returned_.clear();
  jobs_.clear();
  for (const auto& conn : connections_) {
    // A closed connection's socket number may already belong to something else, so it must not be
    // closed twice.
    if (conn->state != Connection::State::closed) api_socket::close_socket(conn->sock);
  }
  connections_.clear();
  running_ = false;
}

// ---- I/O thread ----

void ConnectionEngine::io_loop() {
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  for (;;) {
    fds.clear();
    polled.clear();
    // The wake socket takes slot 0, so fds[i] pairs with polled[i - 1] below.
    fds.push_back(pollfd{wake_.socket(), POLLIN, 0});
    for (const auto& conn : connections_) {
      short events = 0;
      if (conn->state == Connection::State::reading || conn->state == Connection::State::draining) events = POLLIN;
      if (conn->state == Connection::State::writing) events = POLLOUT;
      if (events == 0) continue;
      fds.push_back(pollfd{conn->sock, events, 0});
      polled.push_back(conn.get());
    }
    api_socket::poll_sockets(fds.data(), fds.size(), poll_timeout_ms(std::chrono::steady_clock::now()));
    const TimePoint now = std::chrono::steady_clock::now();
    // Drained before the lists are taken: a handoff that comes later wakes the next poll, and one
    // that came earlier is already in its list.
    if (fds[0].revents != 0) wake_.drain();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Connection& conn = *polled[i - 1];
      if (conn.state == Connection::State::closed || conn.state == Connection::State::working) continue;
      if (conn.state == Connection::State::writing) {
        write_out(conn, now);
      } else {
        on_readable(conn, now);
      }
    }
    // Runs after the socket events, so input that has just arrived is handled before its deadline
    // is judged. Sweeping comes last because closed connections are still pointed to from `polled`
    // until then.
    take_handoffs(now);
    expire(now);
    sweep_closed();
  }
}

void ConnectionEngine::take_handoffs(TimePoint now) {
  std::vector<Socket> incoming;
  std::vector<Connection*> returned;
  {
    // Only the swap is done under the lock; write_out() can reach advance(), which locks mutex_
    // itself and would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    incoming.swap(incoming_);
    returned.swap(returned_);
  }
  for (Connection* conn : returned) {
    // Holds even when the request thread sent everything: write_out() then finds nothing left and
    // moves straight on to reading or draining.
    conn->state = Connection::State::writing;
    conn->deadline = now + limits_.write_timeout;
    if (conn->send_failed) {
      close(*conn);
    } else {
      write_out(*conn, now);
    }
  }
  for (const Socket sock : incoming) add_connection(sock, now);
}

void ConnectionEngine::add_connection(Socket sock, TimePoint now) {
  // Counted rather than taken from connections_.size(), because closed entries stay in the list
  // until the sweep.
  std::size_t open = 0;
  for (const auto& conn : connections_) open += conn->state != Connection::State::closed;
  if (open >= limits_.max_connections && !evict_one_reader()) {
    api_socket::close_socket(sock);
    return;
  }
  api_socket::set_non_blocking(sock);
  auto conn = std::make_unique<Connection>();
  conn->sock = sock;
  conn->peer = api_socket::peer_endpoint(sock);
  conn->local = api_socket::local_endpoint(sock);
  conn->since = now;
  conn->deadline = now + limits_.idle_timeout;
  connections_.push_back(std::move(conn));
}

// At the limit a new client is worth more than the one that has waited longest without
// finishing a request (idle first, then half-sent requests, then refusals being drained).
bool ConnectionEngine::evict_one_reader() {
  Connection* victim = nullptr;
  // The lowest rank is closed first, and among equals the one with the oldest `since`. Rank 3
  // (working, writing or closed) is never chosen, so an answer in progress is not cut off.
  auto rank = [](const Connection& c) {
    if (c.state == Connection::State::draining) return 0;
    if (c.state == Connection::State::reading && !c.request_started) return 1;
    if (c.state == Connection::State::reading) return 2;
    return 3;
  };
  for (const auto& conn : connections_) {
    if (rank(*conn) == 3) continue;
    if (!victim || rank(*conn) < rank(*victim) ||
        (rank(*conn) == rank(*victim) && conn->since < victim->since)) {
      victim = conn.get();
    }
  }
  if (!victim) return false;
  close(*victim);
  return true;
}

void ConnectionEngine::on_readable(Connection& conn, TimePoint now) {
  char buffer[read_chunk];
  if (conn.state == Connection::State::draining) {
    // One read per wake-up: a sender that never stops must not keep this thread to itself.
    if (api_socket::receive_some(conn.sock, buffer, sizeof(buffer)) < 0) close(conn);
    return;
  }
  // The size is tested before each read, so `in` can pass the limit by up to one chunk: with a
  // limit of 100000 it may reach 116384 bytes.
  while (conn.in.size() <= limits_.max_request_bytes) {
    const long n = api_socket::receive_some(conn.sock, buffer, sizeof(buffer));
    if (n < 0) {
      close(conn);
      return;
    }
    if (n == 0) break;
    conn.in.append(buffer, static_cast<std::size_t>(n));
    // A short read suggests the socket is empty, which saves a further call; if more has come, the
    // next poll reports it again.
    if (static_cast<std::size_t>(n) < sizeof(buffer)) break;
  }
  advance(conn, now);
}

// Looks at what a reading connection holds: waits, hands a whole request to the request
// threads, or refuses it.
void ConnectionEngine::advance(Connection& conn, TimePoint now) {
  if (conn.in.empty()) {
    if (conn.request_started) conn.deadline = now + limits_.idle_timeout;
    conn.request_started = false;
    return;
  }
  // The time limit runs from the first bytes and later ones do not extend it: with a 10 second
  // limit, a request begun at 0 and still trickling in at 8 expires at 10.
  if (!conn.request_started) {
    conn.request_started = true;
    conn.since = now;
    conn.deadline = now + limits_.request_timeout;
  }
  const api_framing::Frame frame =
      api_framing::frame_request(conn.in, limits_.max_head_bytes, limits_.max_request_bytes);
  switch (frame.status) {
    case api_framing::FrameStatus::incomplete:
      return;
    case api_framing::FrameStatus::complete: {
      conn.frame_size = frame.size;
      // Must precede the push: once the job is visible, a request thread may be using the
      // connection, and this thread leaves it alone until it returns.
      conn.state = Connection::State::working;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(&conn);
      }
      jobs_ready_.notify_one();
      return;
    }
    case api_framing::FrameStatus::head_too_large: return refuse(conn, 431, now);
    case api_framing::FrameStatus::body_too_large: return refuse(conn, 413, now);
    case api_framing::FrameStatus::length_required: return refuse(conn, 411, now);
  }
}

// Drops all input, pipelined requests included, since the end of a refused request is not known.
// It can be reached from write_out() and calls it again, but close_after_write leads to draining,
// so this does not repeat.
void ConnectionEngine::refuse(Connection& conn, int status, TimePoint now) {
  conn.in.clear();
  conn.in.shrink_to_fit();
  conn.out = refusal_answer(status);
  conn.out_sent = 0;
  conn.close_after_write = true;
  conn.state = Connection::State::writing;
  conn.deadline = now + limits_.write_timeout;
  write_out(conn, now);
}

// Sends what the socket takes and keeps the place for the next POLLOUT. The deadline is not
// renewed on progress, so the write timeout covers the whole remaining answer.
void ConnectionEngine::write_out(Connection& conn, TimePoint now) {
  while (conn.out_sent < conn.out.size()) {
    const long n = api_socket::send_some(conn.sock, conn.out.data() + conn.out_sent,
                                         conn.out.size() - conn.out_sent);
    if (n < 0) {
      close(conn);
      return;
    }
    if (n == 0) return;  // the poll says when to go on
    conn.out_sent += static_cast<std::size_t>(n);
  }
  conn.out.clear();
  conn.out_sent = 0;
  if (conn.close_after_write) {
    start_draining(conn, now);
    return;
  }
  conn.state = Connection::State::reading;
  conn.request_started = false;
  conn.since = now;
  conn.deadline = now + limits_.idle_timeout;
  advance(conn, now);  // a pipelined request may be waiting already
}

// Closing with unread input would reset the connection and could destroy the answer
// before the client reads it: stop sending, discard input for a moment, then close.
void ConnectionEngine::start_draining(Connection& conn, TimePoint now) {
  shutdown_sending(conn.sock);
  conn.in.clear();
  conn.in.shrink_to_fit();
  conn.out.shrink_to_fit();
  conn.state = Connection::State::draining;
  conn.since = now;
  conn.deadline = now + drain_time;
}

// Only marks the entry, because callers still hold references to it; sweep_closed() frees it. Must
// not be called on a `working` connection, whose socket a request thread is using.
void ConnectionEngine::close(Connection& conn) {
  if (conn.state == Connection::State::closed) return;
  api_socket::close_socket(conn.sock);
  conn.state = Connection::State::closed;
}

void ConnectionEngine::expire(TimePoint now) {
  for (const auto& conn : connections_) {
    if (conn->state != Connection::State::working && conn->state != Connection::State::closed &&
        conn->deadline <= now) {
      close(*conn);
    }
  }
}

void ConnectionEngine::sweep_closed() {
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [](const auto& conn) {
                                      return conn->state == Connection::State::closed;
                                    }),
                     connections_.end());
}

int ConnectionEngine::poll_timeout_ms(TimePoint now) const {
  auto wait = std::chrono::milliseconds(1000);
  for (const auto& conn : connections_) {
    if (conn->state == Connection::State::working || conn->state == Connection::State::closed) continue;
    // The cast drops fractions, so 250.7 ms left becomes 250 and the added 1 makes it 251;
    // otherwise the poll would wake just before the deadline and spin until it passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(conn->deadline - now) +
                      std::chrono::milliseconds(1);
    wait = std::min(wait, left);
  }
  // A deadline already past gives a negative wait, which poll would take as no timeout at all.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

// ---- Request threads ----

void ConnectionEngine::worker_loop() {
  for (;;) {
    Connection* conn = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping wins over queued jobs, so stop() waits for at most the one job each thread is
      // running.
      if (stopping_) return;
      conn = jobs_.front();
      jobs_.pop_front();
    }
    run_job(*conn);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // From this push on the connection is the I/O thread's again and must not be touched here.
      returned_.push_back(conn);
    }
    wake_.wake();
  }
}

void ConnectionEngine::run_job(Connection& conn) {
  // With a maximum of 100, the request that finds `served` at 99 is the last; the handler is told
  // so, and the connection closes after its answer.
  const bool last = conn.served + 1 >= limits_.keep_alive_max_count;
  bool keep = false;
  try {
    // The view points into conn.in and is valid only during the call, as the request is erased
    // below.
    keep = runner_(std::string_view(conn.in.data(), conn.frame_size), conn.peer, conn.local,
                   conn.sock, last, conn.out);
  } catch (...) {
    // An exception leaving the thread would end the process. The 500 replaces any partial answer,
    // and `keep` is still false, so the connection closes as its header says.
    conn.out = refusal_answer(500);
  }
  conn.in.erase(0, conn.frame_size);
  if (conn.in.empty() && conn.in.capacity() > 4096) conn.in.shrink_to_fit();
  conn.frame_size = 0;
  ++conn.served;
  conn.close_after_write = !keep || last;
  // Most answers fit the socket's buffer: send from here and spare the I/O thread a round.
  while (conn.out_sent < conn.out.size()) {
    const long n = api_socket::send_some(conn.sock, conn.out.data() + conn.out_sent,
                                         conn.out.size() - conn.out_sent);
    // 0 means the socket is full for now, and the I/O thread sends the rest; a negative result is
    // a failure it acts on by closing.
    if (n <= 0) {
      conn.send_failed = n < 0;
      break;
    }
    conn.out_sent += static_cast<std::size_t>(n);
  }
}

}  // namespace kv3
