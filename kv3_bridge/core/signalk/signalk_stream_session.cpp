// One Signal K stream on Boost.Beast's WebSocket, on the connection's own strand of the API
// server's I/O threads: the handshake, then the hub's messages written one at a time while
// the client's messages are read and handed to the hub. Pings are answered and sent by
// Beast (a client that answers none for the idle time is dropped); a close from the client
// ends the stream. The hub's thread only posts to the strand.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "api/api_request_target.h"
#include "api/api_upgrade.h"
#include "signalk/signalk_routes.h"

namespace kv3::signalk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

// A client message is a line of JSON; anything far larger is not one.
constexpr std::size_t MAX_MESSAGE_BYTES = 64 * 1024;

bool is_false(const std::string& text) { return text == "false" || text == "0"; }

StreamRequest stream_request(const RouteRequest& request) {
  StreamRequest out;
  out.subscribe_all = request.query("subscribe") != "none";  // self (the default) or all
  out.send_cached_values = !is_false(request.query("sendCachedValues"));
  out.send_meta = request.query("sendMeta") == "all";
  return out;
}

class StreamSession final : public std::enable_shared_from_this<StreamSession> {
 public:
  StreamSession(std::shared_ptr<SignalKService> service,
                std::shared_ptr<const ApiSessionContext> context, std::string client_ip,
                std::string path, ApiStrand executor)
      : service_(std::move(service)), context_(std::move(context)),
        client_ip_(std::move(client_ip)), path_(std::move(path)), executor_(std::move(executor)) {}
  ~StreamSession() { end(); }

  bool open(const StreamRequest& request);
  void start(ApiSocket socket, ApiRequest request);

 private:
  template <typename Step, typename... Args>
  auto bound(Step step, Args&&... args) {
    return beast::bind_front_handler(step, shared_from_this(), std::forward<Args>(args)...);
  }

  void on_accepted(const error_code& error);
  void read();
  void on_read(const error_code& error, std::size_t bytes);
  void write_next();
  void on_written(const error_code& error, std::size_t bytes);
  void close();
  void on_closed(const error_code& error);
  void end() noexcept;

  const std::shared_ptr<SignalKService> service_;
  const std::shared_ptr<const ApiSessionContext> context_;
  const std::string client_ip_;
  const std::string path_;
  ApiStrand executor_;
  // On the socket itself: the WebSocket keeps its own time-outs, and every delta's write
  // goes straight to the socket without the HTTP stream's timer layer.
  std::optional<websocket::stream<ApiSocket>> ws_;
  ApiRequest request_;
  beast::flat_buffer in_;
  std::shared_ptr<StreamClient> client_;
  std::vector<SharedText> out_;  // the messages taken (shared texts), written in order
  std::size_t next_out_ = 0;
  bool accepted_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

bool StreamSession::open(const StreamRequest& request) {
  std::weak_ptr<StreamSession> weak = weak_from_this();
  client_ = service_->hub().open(request, [weak, executor = executor_] {
    if (auto self = weak.lock()) asio::post(executor, [self = std::move(self)] { self->write_next(); });
  });
  return client_ != nullptr;
}

void StreamSession::start(ApiSocket socket, ApiRequest request) {
  request_ = std::move(request);
  ws_.emplace(std::move(socket));
  ws_->read_message_max(MAX_MESSAGE_BYTES);
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = timeout_seconds(context_->limits.read_timeout_seconds);
  timeouts.idle_timeout = std::chrono::seconds(30);  // a ping after 15 s of silence
  timeouts.keep_alive_pings = true;
  ws_->set_option(timeouts);
  ws_->set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::access_control_allow_origin, "*");
  }));
  ws_->async_accept(request_, bound(&StreamSession::on_accepted));
}

void StreamSession::on_accepted(const error_code& error) {
  if (error) return close();
  accepted_ = true;
  context_->app->log_stream_opened(client_ip_, path_);
  read();
  write_next();
}

void StreamSession::read() {
  ws_->async_read(in_, bound(&StreamSession::on_read));
}

// Whatever the client sends is the hub's to judge; only a broken connection ends the stream.
void StreamSession::on_read(const error_code& error, std::size_t) {
  if (error) return close();  // a close frame, a hang-up, silence, or a message too large
  if (ws_->got_text()) client_->receive(beast::buffers_to_string(in_.data()));
  in_.consume(in_.size());
  if (!closed_) read();
}

void StreamSession::write_next() {
  if (closed_ || !accepted_ || !client_) return;
  const ClientEnd end = client_->end_reason();
  if (end == ClientEnd::too_slow) return close();  // its write may never end: not waited for
  if (writing_) return;
  if (next_out_ >= out_.size()) {
    if (!out_.empty()) client_->written();
    out_ = client_->take();
    next_out_ = 0;
    if (out_.empty()) {
      if (end != ClientEnd::open) close();
      return;
    }
  }
  writing_ = true;
  ws_->text(true);
  ws_->async_write(asio::buffer(out_[next_out_].str()), bound(&StreamSession::on_written));
}

void StreamSession::on_written(const error_code& error, std::size_t) {
  writing_ = false;
  if (error) return close();
  ++next_out_;
  write_next();
}

// A stream that ends from this side says so with a close frame when it can; a reader that
// does not read gets its socket closed at once.
void StreamSession::close() {
  if (closed_) return;
  closed_ = true;
  const bool too_slow = client_ && client_->end_reason() == ClientEnd::too_slow;
  end();
  if (!ws_) return;
  if (accepted_ && ws_->is_open() && !too_slow && !writing_) {
    ws_->async_close(websocket::close_code::going_away, bound(&StreamSession::on_closed));
    return;
  }
  error_code ignored;
  ws_->next_layer().close(ignored);
}

void StreamSession::on_closed(const error_code&) {
  error_code ignored;
  ws_->next_layer().close(ignored);
}

// Once, however the stream ends: the hub forgets it and the closing line is logged.
void StreamSession::end() noexcept {
  if (!client_) return;
  const std::shared_ptr<StreamClient> client = std::move(client_);
  client_.reset();
  client->close();
  if (accepted_) context_->app->log_stream_closed(client_ip_, path_, client->messages_taken());
}

}  // namespace

std::optional<ApiResponse> open_signalk_stream(const std::shared_ptr<SignalKService>& service,
                                               const RouteRequest& request,
                                               ApiUpgrade& connection) {
  if (!websocket::is_upgrade(connection.request)) {
    return service->refusal(400, "The stream is a WebSocket: open it with ws://");
  }
  auto session = std::make_shared<StreamSession>(service, connection.context,
                                                 connection.client_ip, request.path,
                                                 connection.stream.get_executor());
  if (!session->open(stream_request(request))) {
    return service->refusal(503, "Too many Signal K clients");
  }
  connection.stream.expires_never();  // the WebSocket's own time-outs from here on
  session->start(connection.stream.release_socket(), std::move(connection.request));
  return std::nullopt;
}

}  // namespace kv3::signalk
