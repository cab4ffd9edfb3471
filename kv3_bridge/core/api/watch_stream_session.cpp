// The event stream's connection on Boost.Beast: the stream's header goes out first, then
// whatever the hub's stream holds, one write at a time. The connection never reads another
// request (a stream has no end the client could pipeline behind), but watches for the
// client hanging up. Every handler runs on the connection's strand; the hub's thread only
// posts to it.
#include "api/watch_stream_session.h"

#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include "api/api_json.h"
#include "api/api_upgrade.h"

namespace kv3 {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;

// One open stream of the hub, written to its connection.
class WatchStreamSession final : public std::enable_shared_from_this<WatchStreamSession> {
 public:
  WatchStreamSession(ApiStrand executor, std::shared_ptr<const ApiSessionContext> context,
                     std::string client_ip, std::string path)
      : executor_(std::move(executor)), context_(std::move(context)),
        client_ip_(std::move(client_ip)), path_(std::move(path)) {}
  ~WatchStreamSession() { end_stream(); }  // the server stopped with the stream open

  // Opens the hub's stream; false when the hub has no room (or has stopped).
  bool open(std::optional<std::vector<std::string>> channels);
  // Takes the connection over: the header, then the events.
  void start(ApiSocket socket, unsigned version);

 private:
  template <typename Step, typename... Args>
  auto bound(Step step, Args&&... args) {
    return beast::bind_front_handler(step, shared_from_this(), std::forward<Args>(args)...);
  }

  void watch_for_hang_up();
  void on_hang_up_read(const error_code& error, std::size_t bytes);
  void write_stream();
  void on_written(const error_code& error, std::size_t bytes);
  void close();
  void end_stream() noexcept;

  ApiStrand executor_;
  const std::shared_ptr<const ApiSessionContext> context_;
  const std::string client_ip_;
  const std::string path_;  // the path it was asked on, for its closing line
  std::optional<ApiStream> stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<WatchStream> watch_stream_;
  std::string out_;  // what is being written, untouched until the write ends
  bool writing_ = false;
  bool closed_ = false;
  std::size_t discarded_ = 0;
};

bool WatchStreamSession::open(std::optional<std::vector<std::string>> channels) {
  std::weak_ptr<WatchStreamSession> weak = weak_from_this();
  watch_stream_ = context_->streams->open(std::move(channels), [weak, executor = executor_] {
    if (auto self = weak.lock()) {
      asio::post(executor, [self = std::move(self)] { self->write_stream(); });
    }
  });
  return watch_stream_ != nullptr;
}

void WatchStreamSession::start(ApiSocket socket, unsigned version) {
  stream_.emplace(std::move(socket));
  context_->app->log_stream_opened(client_ip_, path_);
  const ApiResponse header_fields = watch_stream_header();
  http::response<http::empty_body> header(http::status::ok, version);
  header.set(http::field::content_type, header_fields.content_type);
  for (const auto& [name, value] : header_fields.headers) header.set(name, value);
  header.keep_alive(false);  // the body ends when the connection does
  std::ostringstream text;
  text << header.base();
  out_ = text.str();
  stream_->expires_never();  // the hang-up watch waits as long as the stream lasts
  watch_for_hang_up();
  writing_ = true;
  stream_->expires_after(timeout_seconds(context_->limits.write_timeout_seconds));
  asio::async_write(*stream_, asio::buffer(out_), bound(&WatchStreamSession::on_written));
}

// A stream's client sends nothing more: a read ends only when it hangs up (or floods).
void WatchStreamSession::watch_for_hang_up() {
  stream_->async_read_some(buffer_.prepare(READ_CHUNK_BYTES),
                           bound(&WatchStreamSession::on_hang_up_read));
}

void WatchStreamSession::on_hang_up_read(const error_code& error, std::size_t bytes) {
  discarded_ += bytes;
  if (error || discarded_ > MAX_DISCARDED_BYTES) return close();
  watch_for_hang_up();
}

// One write at a time, of everything the stream holds when it starts.
void WatchStreamSession::write_stream() {
  if (closed_ || !watch_stream_ || !stream_) return;
  const StreamEnd end = watch_stream_->end_reason();
  // Dropped for a reader that does not read: its write may never end, so it is not waited for.
  if (end == StreamEnd::too_slow) return close();
  if (writing_) return;
  out_ = watch_stream_->take();
  if (out_.empty()) {
    if (end != StreamEnd::open) close();  // the server is stopping, or the stream was closed
    return;
  }
  writing_ = true;
  stream_->expires_after(timeout_seconds(context_->limits.write_timeout_seconds));
  asio::async_write(*stream_, asio::buffer(out_), bound(&WatchStreamSession::on_written));
}

void WatchStreamSession::on_written(const error_code& error, std::size_t) {
  writing_ = false;
  out_.clear();
  if (error) return close();
  write_stream();
}

// Ends the pending read and write; their handlers find `closed_` set or fail, and the
// session goes when the last of them has run.
void WatchStreamSession::close() {
  if (closed_) return;
  closed_ = true;
  end_stream();
  if (stream_) stream_->close();
}

// Once, however the stream ends: the hub forgets it and the closing line is logged.
void WatchStreamSession::end_stream() noexcept {
  if (!watch_stream_) return;
  const std::shared_ptr<WatchStream> stream = std::move(watch_stream_);
  watch_stream_.reset();
  stream->close();
  if (stream_) context_->app->log_stream_closed(client_ip_, path_, stream->events_taken());
}

}  // namespace

ApiResponse watch_stream_header() {
  ApiResponse response;
  response.content_type = "text/event-stream";
  response.headers = {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
  return response;
}

std::optional<ApiResponse> open_watch_stream(const RouteRequest& request, ApiUpgrade& connection) {
  const std::string channels = request.query("channels");
  std::optional<std::vector<std::string>> selected;
  if (!channels.empty()) selected = api_json::split_channel_list(channels);
  auto session = std::make_shared<WatchStreamSession>(
      connection.stream.get_executor(), connection.context, connection.client_ip, request.path);
  if (!session->open(std::move(selected))) return api_error_response(503);
  connection.stream.expires_never();
  session->start(connection.stream.release_socket(), connection.request.version());
  return std::nullopt;
}

}  // namespace kv3
