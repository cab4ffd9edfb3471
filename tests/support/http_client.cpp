/*
 * Turns Boost.Asio's asynchronous operations into blocking calls with a time-out, by running a
 * private io_context on the caller's thread until the one pending operation ends. HttpClient keeps
 * its connection between requests and drops it on an error or when the answer ends keep-alive.
 * EventStreamClient reads the header in its constructor, then gathers raw bytes in received_;
 * next_event() cuts events out of them at blank lines and calls read_more() when no whole block is
 * left.
 */
#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kv3::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

bool same_name(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool HttpResponse::has_header(std::string_view name) const {
  for (const auto& header : headers) {
    if (same_name(header.first, name)) return true;
  }
  return false;
}

namespace {

// One connection and the io_context its operations run on, for one operation at a time.
struct IoConnection {
  asio::io_context io;
  tcp::socket socket{io};
  // Lives as long as the connection, because a read may fetch bytes beyond the message it was for.
  beast::flat_buffer buffer;

  // Runs the operation that `start` begins until it is done or the time-out passes (then
  // the socket is closed, which ends it).
  template <typename Start>
  error_code run(Start start, std::chrono::milliseconds timeout) {
    error_code result = asio::error::timed_out;
    bool done = false;
    // The extra parameters take the byte count that reads and writes report and a connect does
    // not.
    start([&](const error_code& error, auto&&...) {
      result = error;
      done = true;
    });
    // An io_context that has run out of work stays stopped, and run_for() would return at once
    // without this.
    io.restart();
    io.run_for(timeout);
    if (!done) {
      error_code ignored;
      socket.close(ignored);
      io.restart();
      // Lets the aborted handler run now, while the locals it refers to still exist; its error is
      // then replaced by timed_out.
      io.run();
      result = asio::error::timed_out;
    }
    return result;
  }
};

}  // namespace

struct HttpClient::Connection : IoConnection {};
struct EventStreamClient::Connection : IoConnection {};

namespace {

// Joins the data lines of one block with newlines: "data: a" and "data: b" give "a\nb". A block
// without a data line gives nothing, while a bare "data:" gives an empty string.
std::optional<std::string> event_data(std::string_view block) {
  std::optional<std::string> data;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (line.rfind("data:", 0) != 0) continue;
    std::string_view value = line.substr(5);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (data) *data += '\n';
    data = data.value_or("") + std::string(value);
  }
  return data;
}

}  // namespace

HttpClient::HttpClient(int port, std::chrono::milliseconds timeout)
    : port_(port), timeout_(timeout) {}

// Defined here, where Connection is complete, as the unique_ptr needs to delete it.
HttpClient::~HttpClient() = default;

std::optional<HttpResponse> HttpClient::request(std::string_view method, std::string_view target,
                                                const HttpHeaders& headers, std::string body) {
  const bool reused = connection_ != nullptr;
  auto answer = exchange(method, target, headers, body);
  // Only a connection used before can have been closed by the server in the meantime, so a fresh
  // one gets no second try. A time-out is not repeated either, which keeps the wait bounded.
  if (!answer && reused && error_ != "timed out") {
    ++reconnections_;
    answer = exchange(method, target, headers, body);
  }
  return answer;
}

std::optional<HttpResponse> HttpClient::exchange(std::string_view method, std::string_view target,
                                                 const HttpHeaders& headers,
                                                 const std::string& body) {
  error_.clear();
  const auto fail = [this](const error_code& error) -> std::optional<HttpResponse> {
    // request() compares this exact text to decide whether to try again.
    error_ = error == asio::error::timed_out ? "timed out" : error.message();
    connection_.reset();
    return std::nullopt;
  };
  if (!connection_) {
    connection_ = std::make_unique<Connection>();
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port_));
    Connection& c = *connection_;
    // The time-out counts for each step, so connect, write and read together may take up to three
    // times timeout_.
    if (const auto error = c.run([&](auto done) { c.socket.async_connect(server, done); }, timeout_)) {
      return fail(error);
    }
  }
  Connection& c = *connection_;
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  // A method Beast has no verb for is sent by its own name.
  if (request.method() == http::verb::unknown) request.method_string(method);
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) request.insert(name, value);
  // A POST or PUT with an empty body still gets its Content-Length of 0.
  if (!body.empty() || method == "POST" || method == "PUT") {
    request.body() = body;
    request.prepare_payload();
  }
  if (const auto error = c.run([&](auto done) { http::async_write(c.socket, request, done); }, timeout_)) {
    return fail(error);
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to a HEAD may state a length but carries no body, so the parser must not wait for
  // one.
  if (method == "HEAD") parser.skip(true);
  if (const auto error = c.run([&](auto done) { http::async_read(c.socket, c.buffer, parser, done); }, timeout_)) {
    return fail(error);
  }
  const auto& message = parser.get();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = message.body();
  if (!message.keep_alive()) connection_.reset();
  return response;
}

std::optional<HttpResponse> http_get(int port, std::string_view target) {
  HttpClient client(port);
  return client.get(target);
}

EventStreamClient::EventStreamClient(int port, std::string_view target, int receive_buffer_bytes,
                                     std::chrono::milliseconds timeout)
    : connection_(std::make_unique<Connection>()) {
  Connection& c = *connection_;
  const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"),
                             static_cast<unsigned short>(port));
  error_code error;
  c.socket.open(tcp::v4(), error);
  // Set before the connect, since TCP settles its window scaling in the handshake.
  if (receive_buffer_bytes > 0) {
    c.socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes), error);
  }
  // Leaving early keeps the status at 0, which tells the test that no answer came.
  if (c.run([&](auto done) { c.socket.async_connect(server, done); }, timeout)) return;
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::accept, "text/event-stream");
  if (c.run([&](auto done) { http::async_write(c.socket, request, done); }, timeout)) return;
  http::response_parser<http::string_body> parser;
  if (c.run([&](auto done) { http::async_read_header(c.socket, c.buffer, parser, done); },
            timeout)) {
    return;
  }
  const auto& message = parser.get();
  response_.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  // Only an answer that is not a stream is read to its end; a stream's body may go on without one.
  // The value must match exactly, so added parameters make it count as no stream.
  if (response_.header("Content-Type") != "text/event-stream") {
    if (!c.run([&](auto done) { http::async_read(c.socket, c.buffer, parser, done); }, timeout)) {
      response_.body = parser.get().body();
    }
    return;
  }
  // The header read may already have fetched the first events, which would be lost to next_event()
  // if they stayed in this buffer.
  received_ = beast::buffers_to_string(c.buffer.data());
  c.buffer.consume(c.buffer.size());
}

EventStreamClient::~EventStreamClient() = default;

EventStreamClient::Read EventStreamClient::read_more(std::chrono::milliseconds timeout) {
  if (closed_ || !connection_) return Read::closed;
  Connection& c = *connection_;
  char chunk[16 * 1024];
  std::size_t got = 0;
  error_code result;
  bool done = false;
  c.socket.async_read_some(asio::buffer(chunk), [&](const error_code& e, std::size_t n) {
    result = e;
    got = n;
    done = true;
  });
  c.io.restart();
  c.io.run_for(timeout);
  if (!done) {  // the socket stays open: a later call reads on
    error_code ignored;
    // Cancelling ends the read with operation_aborted, and running the context again delivers that
    // before chunk goes out of scope.
    c.socket.cancel(ignored);
    c.io.restart();
    c.io.run();
  }
  received_.append(chunk, got);
  // Bytes count first, even if they came just as the time ran out. Of the errors, only the abort
  // means a time-out; the others mark the stream as closed for good.
  if (got > 0) return Read::data;
  if (result == asio::error::operation_aborted) return Read::timed_out;
  closed_ = true;
  return Read::closed;
}

std::optional<std::string> EventStreamClient::next_event(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // With "retry: 5\n\ndata: a\n\n" the first block ends at 8 and parsed_ becomes 10; it holds no
    // data, so the search goes on, finds the end at 17 and returns "a" with parsed_ at 19. Blocks
    // already received are handed out even after the stream has closed.
    const std::size_t block_end = received_.find("\n\n", parsed_);
    if (block_end != std::string::npos) {
      const std::string_view block(received_.data() + parsed_, block_end - parsed_);
      parsed_ = block_end + 2;
      if (auto data = event_data(block)) return data;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // The time left shrinks with each read, so a trickle of comments cannot stretch the call
    // beyond its time-out.
    if (left.count() <= 0 || read_more(left) != Read::data) return std::nullopt;
  }
}

bool EventStreamClient::wait_closed(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const Read read = read_more(left);
    if (read == Read::closed) return true;
    if (read == Read::timed_out) return false;
    received_.clear();  // dropped: a stream may send a lot before it ends
    // Must go back to 0 together with the clearing, or the next search would start beyond the
    // text.
    parsed_ = 0;
  }
}

void EventStreamClient::close() {
  if (!connection_) return;
  error_code ignored;
  connection_->socket.close(ignored);
  // Makes later reads report closed without touching the socket.
  closed_ = true;
}

}  // namespace kv3::test
