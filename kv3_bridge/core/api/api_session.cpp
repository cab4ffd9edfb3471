// One API connection on Boost.Beast: read a request (time-outs and size limits), check its
// framing, answer it through the route table and the after-response hook, and go on with
// the next one (pipelined requests wait in the read buffer and are answered in order) until
// the connection ends. An upgrade route (the event stream) takes the connection over for
// good. Every handler runs on the connection's strand.
#include "api/api_session.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/api_request_target.h"
#include "api/api_upgrade.h"

namespace kv3 {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = ApiConnection::Clock;
using Parser = http::request_parser<http::string_body>;

// After the last answer of a connection, what the client still sends is read and dropped for
// a moment before the socket closes: closing with unread input would reset the connection,
// and the reset can destroy the answer before the client has read it.
constexpr auto LINGER_TIME = std::chrono::seconds(1);

std::string_view text_of(beast::string_view text) { return {text.data(), text.size()}; }

// A header field of the request a handler is answering.
std::string_view header_field(const void* fields, std::string_view name) {
  const auto& all = *static_cast<const http::fields*>(fields);
  const auto found = all.find(beast::string_view(name.data(), name.size()));
  return found == all.end() ? std::string_view() : text_of(found->value());
}

RouteRequest route_request(const ApiRequest& request, const std::string& client_ip,
                           const ApiRouteTable& routes) {
  RouteRequest routed;
  routed.method = text_of(request.method_string());
  routed.target = text_of(request.target());
  routed.path = api_target::decoded_path(routed.target);
  routed.body = request.body();
  routed.client_ip = client_ip;
  routed.routes = &routes;
  routed.lookup = &header_field;
  routed.fields = &request.base();
  return routed;
}

bool is_plain_digits(beast::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// Content-Length and Transfer-Encoding as this server takes them: at most one Content-Length
// field, of plain digits, and none beside a Transfer-Encoding, which must end in chunked.
// Anything else might be framed otherwise by another reader on the way to the bridge, so
// that a body becomes a request of its own.
bool has_strict_framing(const Parser& parser) {
  const auto& fields = parser.get();
  std::size_t lengths = 0;
  for (const auto& field : fields) {
    if (field.name() != http::field::content_length) continue;
    if (++lengths > 1 || !is_plain_digits(field.value())) return false;
  }
  const bool coded = fields.find(http::field::transfer_encoding) != fields.end();
  return !coded || (lengths == 0 && parser.chunked());
}

// A request the parser could not read (rather than one that ended or timed out).
bool is_parse_error(const error_code& error) {
  static const boost::system::error_category& http_errors =
      http::make_error_code(http::error::bad_method).category();
  return error.category() == http_errors && error != http::error::end_of_stream &&
         error != http::error::partial_message;
}

class ApiSession final : public ApiConnection, public std::enable_shared_from_this<ApiSession> {
 public:
  ApiSession(ApiSocket socket, std::shared_ptr<const ApiSessionContext> context)
      : stream_(std::move(socket)), context_(std::move(context)), limits_(context_->limits) {
    error_code error;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(error);
    client_ip_ = error ? "-" : peer.address().to_string();
    stream_.socket().set_option(tcp::no_delay(true), error);
    stream_.socket().non_blocking(true, error);  // for the writes tried at once
  }
  ~ApiSession() override { context_->registry->remove(this); }

  void start();

  void evict() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

 private:
  // The handler for one step of this session; it keeps the session alive until it has run.
  template <typename Step, typename... Args>
  auto bound(Step step, Args&&... args) {
    return beast::bind_front_handler(step, shared_from_this(), std::forward<Args>(args)...);
  }

  void wait_for_request();
  void on_first_bytes(const error_code& error, std::size_t bytes);
  void read_request();
  void on_header(const error_code& error, std::size_t bytes);
  void on_body(const error_code& error, std::size_t bytes);
  void on_read_failed(const error_code& error);
  void answer();
  void upgrade(const ApiRoute& route, const RouteRequest& routed);
  void reject_unreadable_request();
  void refuse(int status);
  void send(ApiResponse response, unsigned version, bool keep_alive, bool head);
  void on_sent(bool keep_alive, const error_code& error, std::size_t bytes);
  void linger();
  void discard_input();
  void on_discarded(const error_code& error, std::size_t bytes);
  void close();

  ApiStream stream_;
  const std::shared_ptr<const ApiSessionContext> context_;
  const ApiServerLimits& limits_;
  std::string client_ip_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;  // of response_
  std::size_t served_ = 0;
  std::size_t discarded_ = 0;
  bool closed_ = false;
};

void ApiSession::start() {
  asio::dispatch(stream_.get_executor(), bound(&ApiSession::wait_for_request));
}

// Idle: between requests, or before the first. The first byte starts the request's clock.
void ApiSession::wait_for_request() {
  if (closed_) return;
  if (buffer_.size() > 0) {
    // Pipelined: already here. Through the event loop, so that a long row of requests in
    // one read is answered one handler after another, not in ever deeper calls.
    return asio::post(stream_.get_executor(), bound(&ApiSession::read_request));
  }
  if (buffer_.capacity() > 4 * READ_CHUNK_BYTES) buffer_.shrink_to_fit();
  set_phase(Phase::waiting, Clock::now());
  stream_.expires_after(timeout_seconds(limits_.keep_alive_timeout_seconds));
  stream_.async_read_some(buffer_.prepare(READ_CHUNK_BYTES), bound(&ApiSession::on_first_bytes));
}

void ApiSession::on_first_bytes(const error_code& error, std::size_t bytes) {
  if (error) return close();  // the client left, stayed silent too long, or was evicted
  buffer_.commit(bytes);
  read_request();
}

// A watch's request arrives in one piece: what is here already is parsed at once, and the
// event loop waits only for a header that is not complete yet.
void ApiSession::read_request() {
  if (closed_) return;
  set_phase(Phase::reading, Clock::now());
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(limits_.max_header_bytes, UINT32_MAX)));
  parser_->body_limit(limits_.max_body_bytes);
  error_code error;
  buffer_.consume(parser_->put(buffer_.data(), error));
  if (error != http::error::need_more) return on_header(error, 0);
  stream_.expires_after(timeout_seconds(limits_.read_timeout_seconds));
  http::async_read_header(stream_, buffer_, *parser_, bound(&ApiSession::on_header));
}

void ApiSession::on_header(const error_code& error, std::size_t) {
  if (error) return on_read_failed(error);
  if (!has_strict_framing(*parser_)) return reject_unreadable_request();
  if (parser_->is_done()) return answer();
  stream_.expires_after(timeout_seconds(limits_.read_timeout_seconds));
  http::async_read(stream_, buffer_, *parser_, bound(&ApiSession::on_body));
}

void ApiSession::on_body(const error_code& error, std::size_t) {
  if (error) return on_read_failed(error);
  answer();
}

void ApiSession::on_read_failed(const error_code& error) {
  if (error == http::error::header_limit || error == http::error::buffer_overflow) {
    return refuse(431);
  }
  if (error == http::error::body_limit) return refuse(413);
  if (is_parse_error(error)) return reject_unreadable_request();
  close();  // the client left mid-request, was too slow, or the connection was evicted
}

void ApiSession::answer() {
  set_phase(Phase::answering, Clock::now());
  auto& request = parser_->get();
  const RouteRequest routed = route_request(request, client_ip_, context_->routes);
  ++served_;
  const bool keep_alive =
      request.keep_alive() &&
      served_ < static_cast<std::size_t>(std::max(1, limits_.keep_alive_max_count));
  ApiResponse response;
  try {
    const RouteLookup lookup = context_->routes.find(routed.method, routed.path);
    if (lookup.route && lookup.route->upgrade &&
        lookup.route->upgrade_methods.contains(ApiMethods::parse(routed.method))) {
      return upgrade(*lookup.route, routed);
    }
    response = context_->routes.answer(lookup, routed);
  } catch (const std::exception&) {
    response = api_error_response(500);
  }
  context_->app->log_request(client_ip_, std::string(routed.method), routed.path, response);
  send(std::move(response), request.version(), keep_alive, request.method() == http::verb::head);
}

// The route takes the connection over, or declines with an answer after which the
// connection closes (a stream beyond the limit of open streams).
void ApiSession::upgrade(const ApiRoute& route, const RouteRequest& routed) {
  auto& request = parser_->get();
  std::optional<ApiResponse> declined;
  try {
    ApiUpgrade connection{stream_, buffer_, request, client_ip_, context_};
    declined = route.upgrade(routed, connection);
  } catch (const std::exception&) {
    declined = api_error_response(500);
  }
  if (!declined) {
    closed_ = true;  // the socket is the other session's now
    context_->registry->remove(this);
    return;
  }
  context_->app->log_request(client_ip_, std::string(routed.method), routed.path, *declined);
  send(std::move(*declined), request.version(), false, false);
}

// A request that cannot be read as HTTP, or whose length is ambiguous: 400 through the
// hook, with what is known of its request line ("-" for the rest), and the connection ends.
void ApiSession::reject_unreadable_request() {
  set_phase(Phase::answering, Clock::now());
  const auto& request = parser_->get();
  const std::string method =
      request.method_string().empty() ? "-" : std::string(request.method_string());
  const std::string path =
      request.target().empty() ? "-" : api_target::decoded_path(request.target());
  ApiResponse response = api_error_response(400);
  context_->app->log_request(client_ip_, method, path, response);
  send(std::move(response), 11, false, false);
}

// Too large to be a watch's request: answered and closed, but kept out of the hook, so that
// abuse cannot flood the operator's console.
void ApiSession::refuse(int status) {
  set_phase(Phase::answering, Clock::now());
  send(api_error_response(status), 11, false, false);
}

void ApiSession::send(ApiResponse response, unsigned version, bool keep_alive, bool head) {
  auto& message = response_.emplace(static_cast<http::status>(response.status), version);
  message.set(http::field::content_type, response.content_type);
  for (const auto& [name, value] : response.headers) message.set(name, value);
  message.keep_alive(keep_alive);
  if (head) {
    message.content_length(response.body.size());  // the length GET would have sent
  } else {
    message.body() = std::move(response.body);
    message.prepare_payload();
  }
  // Most answers fit the socket's send buffer and go at once; the event loop (and the write
  // time-out) only take over what the client has not made room for yet.
  auto& serializer = serializer_.emplace(message);
  error_code error;
  http::write(stream_.socket(), serializer, error);
  if (error != asio::error::would_block) return on_sent(keep_alive, error, 0);
  stream_.expires_after(timeout_seconds(limits_.write_timeout_seconds));
  http::async_write(stream_, serializer, bound(&ApiSession::on_sent, keep_alive));
}

void ApiSession::on_sent(bool keep_alive, const error_code& error, std::size_t) {
  serializer_.reset();
  response_.reset();
  parser_.reset();
  if (error) return close();
  mark_served();
  if (!keep_alive) return linger();
  wait_for_request();
}

void ApiSession::linger() {
  if (closed_) return;
  set_phase(Phase::closing, Clock::now());
  error_code error;
  stream_.socket().shutdown(tcp::socket::shutdown_send, error);
  if (error) return close();
  buffer_.clear();
  stream_.expires_after(LINGER_TIME);
  discard_input();
}

void ApiSession::discard_input() {
  stream_.async_read_some(buffer_.prepare(READ_CHUNK_BYTES), bound(&ApiSession::on_discarded));
}

void ApiSession::on_discarded(const error_code& error, std::size_t bytes) {
  discarded_ += bytes;
  if (error || discarded_ > MAX_DISCARDED_BYTES) return close();
  discard_input();
}

// Ends every pending operation on the connection; their handlers find `closed_` set or fail,
// and the session goes when the last of them has run.
void ApiSession::close() {
  if (closed_) return;
  closed_ = true;
  context_->registry->remove(this);
  stream_.close();
}

}  // namespace

void start_api_session(ApiSocket socket, std::shared_ptr<const ApiSessionContext> context) {
  auto session = std::make_shared<ApiSession>(std::move(socket), context);
  if (!context->registry->admit(session)) return;  // no room: the socket closes with it
  session->start();
}

}  // namespace kv3
