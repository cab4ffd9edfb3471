/*
 * Runs a TCP listener whose sockets are served by one network thread. An accepted client becomes a
 * TcpSession that reads lines, records them, passes them to the line handler and queues the reply.
 * Calls from other threads to send or to close clients are posted to the io_context, so the
 * session set and the output queues need no lock; counters are atomic and the received lines have
 * a mutex. start() launches the thread, and stop() closes everything and waits for it to end.
 */
#include "sim_tcp_server.h"

#include "bind_failure.h"
#include "text/number_parse.h"

#include <boost/asio.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace kv3 {
namespace asio = boost::asio;
}  // namespace kv3

namespace kv3::sim {
namespace {

using asio::ip::tcp;

std::string endpoint_text(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

// One client connection; lives on the network thread only.
class TcpSession : public std::enable_shared_from_this<TcpSession> {
 public:
  TcpSession(tcp::socket socket, SimTcpServer::Impl& server);
  void begin_reading();
  void queue(const std::string& bytes);
  void close();
  const std::string& peer() const { return peer_; }

 private:
  void write_next();
  void handle_line(std::string line);

  // Handlers of pending reads and writes hold a shared_ptr to the session, so these members stay
  // valid until the last one has run, even after the server has forgotten the session.
  tcp::socket socket_;
  SimTcpServer::Impl& server_;
  std::string peer_;
  asio::streambuf input_{64 * 1024};  // a client that never ends a line is dropped
  // The front text is the one being written. Adding at the back of a deque does not move existing
  // elements, so the buffer given to async_write stays valid.
  std::deque<std::string> output_;
  bool closed_ = false;
};

struct SimTcpServer::Impl {
  LineHandler on_line;
  EventHandler on_event;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::set<std::shared_ptr<TcpSession>> sessions;  // network thread only
  std::atomic<int> port{0};
  // Copies the size of sessions for other threads, which must not touch the set itself.
  std::atomic<std::size_t> clients{0};
  std::atomic<std::size_t> accepted{0};
  mutable std::mutex received_mutex;
  std::vector<ReceivedLine> received;
  bool started = false;

  void event(const std::string& text) {
    if (on_event) on_event(text);
  }

  void accept_next() {
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
      if (error) {
        // Closing the acceptor ends the waiting accept with operation_aborted, so a normal stop is
        // not reported as a failure.
        if (error != asio::error::operation_aborted) event("accept failed: " + error.message());
        return;
      }
      socket.set_option(tcp::no_delay(true));
      auto session = std::make_shared<TcpSession>(std::move(socket), *this);
      sessions.insert(session);
      ++accepted;
      clients = sessions.size();
      event("client " + session->peer() + " connected");
      session->begin_reading();
      accept_next();
    });
  }

  // A lost connection can fail both its read and its write; only the first call finds the session
  // in the set, so the loss is reported once.
  void forget(const std::shared_ptr<TcpSession>& session, const std::string& why) {
    if (sessions.erase(session) == 0) return;
    clients = sessions.size();
    event("client " + session->peer() + " " + why);
  }

  void close_all() {
    // The copy keeps the sessions alive while they are closed. Since the set is emptied and
    // closed_ is set, their aborted handlers report nothing.
    const auto closing = sessions;
    sessions.clear();
    clients = 0;
    for (const auto& session : closing) session->close();
  }
};

TcpSession::TcpSession(tcp::socket socket, SimTcpServer::Impl& server)
    : socket_(std::move(socket)), server_(server) {
  boost::system::error_code error;
  // The address is read once and kept for later messages. A client that has already gone gives an
  // error here and is shown as "?".
  const auto remote = socket_.remote_endpoint(error);
  peer_ = error ? std::string("?") : endpoint_text(remote);
}

void TcpSession::begin_reading() {
  asio::async_read_until(socket_, input_, '\n',
                         [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
                           if (error) {
                             if (!self->closed_)
                               self->server_.forget(self, error == asio::error::eof
                                                              ? "disconnected"
                                                              : "lost: " + error.message());
                             return;
                           }
                           std::string line(asio::buffers_begin(self->input_.data()),
                                            asio::buffers_begin(self->input_.data()) + size - 1);
                           // async_read_until may have read past the line end. Only this line is
                           // removed; what follows it stays for the next read.
                           self->input_.consume(size);
                           self->handle_line(std::string(trim_blanks(line)));
                           self->begin_reading();
                         });
}

void TcpSession::handle_line(std::string line) {
  if (line.empty()) return;
  {
    std::lock_guard lock(server_.received_mutex);
    server_.received.push_back({line, peer_, std::chrono::steady_clock::now()});
  }
  if (!server_.on_line) return;
  if (auto reply = server_.on_line(line)) queue(*reply + "\r\n");
}

void TcpSession::queue(const std::string& bytes) {
  if (closed_) return;
  output_.push_back(bytes);
  // A size of 1 means no write was running. Otherwise the running write's handler goes on to this
  // text, which keeps two writes from mixing their bytes.
  if (output_.size() == 1) write_next();
}

void TcpSession::write_next() {
  asio::async_write(socket_, asio::buffer(output_.front()),
                    [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                      if (error) {
                        // The loss has to be reported before close(), which sets closed_ and would
                        // silence it.
                        if (!self->closed_) self->server_.forget(self, "lost: " + error.message());
                        self->close();
                        return;
                      }
                      self->output_.pop_front();
                      if (!self->output_.empty()) self->write_next();
                    });
}

void TcpSession::close() {
  if (closed_) return;
  closed_ = true;
  // The front text is the buffer of a write still in flight (one runs whenever the queue is
  // not empty): it must outlive that write, which the closed socket now ends with an error.
  // Freeing it here let Windows go on reading freed memory.
  while (output_.size() > 1) output_.pop_back();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

SimTcpServer::SimTcpServer(LineHandler on_line, EventHandler on_event)
    : impl_(std::make_shared<Impl>()) {
  impl_->on_line = std::move(on_line);
  impl_->on_event = std::move(on_event);
}

SimTcpServer::~SimTcpServer() { stop(); }

bool SimTcpServer::start(const std::string& bind_address, int port, std::string* error) {
  if (impl_->started) return false;
  boost::system::error_code failure;
  const auto address = asio::ip::make_address_v4(bind_address, failure);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  // Each step runs only if those before it succeeded, so failure keeps the first error.
  if (!failure) impl_->acceptor.open(endpoint.protocol(), failure);
  if (!failure) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
  if (!failure) impl_->acceptor.bind(endpoint, failure);
  if (!failure) impl_->acceptor.listen(asio::socket_base::max_listen_connections, failure);
  // Asks for the actual port, which differs from the requested one when that was 0.
  if (!failure) impl_->port = impl_->acceptor.local_endpoint(failure).port();
  if (failure) {
    if (error) *error = bind_failure_text("TCP", bind_address, port, "--port", failure);
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    return false;
  }
  impl_->started = true;
  impl_->io.restart();  // a server stopped before can be started again
  // An accept must be pending before the thread starts, because run() returns at once when there
  // is no work.
  impl_->accept_next();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return true;
}

// Closing the acceptor and the sockets makes the pending operations finish with errors; run() then
// has no work left and the join can complete. It must not be called from a line or event handler,
// since these run on the thread being joined.
void SimTcpServer::stop() {
  if (!impl_->started) return;
  impl_->started = false;
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->close_all();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

int SimTcpServer::port() const { return impl_->port; }

// The bytes go out as given, so the caller adds the line end. They reach the clients connected
// when the task runs; with none, they are dropped.
void SimTcpServer::send_raw(std::string bytes) {
  asio::post(impl_->io, [impl = impl_.get(), bytes = std::move(bytes)] {
    for (const auto& session : impl->sessions) session->queue(bytes);
  });
}

// The acceptor stays open, so clients can connect again.
void SimTcpServer::close_clients() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->close_all(); });
}

std::size_t SimTcpServer::client_count() const { return impl_->clients; }
std::size_t SimTcpServer::accepted_count() const { return impl_->accepted; }

// Returns a copy, which the caller can read while the network thread goes on adding lines.
std::vector<ReceivedLine> SimTcpServer::received_lines() const {
  std::lock_guard lock(impl_->received_mutex);
  return impl_->received;
}

}  // namespace kv3::sim
