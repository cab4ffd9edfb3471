// The after-response hook of the watch API: request statistics, Tx console lines, and the
// Statistics refresh, all through the traffic observer. Runs on request threads, several at
// once.
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "api/api.h"

namespace kv3 {
namespace {

// Control characters in a decoded path (a %0A, say) would let a client write lines of its
// own into the operator's console: they are shown percent-encoded again.
std::string printable_path(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool is_watch_path(const std::string& path) {
  return path == "/watch" || path == "/watch/custom";
}

// Members of the body's "channels" object, or absent when the body has none.
std::optional<int> channels_in_body(const ApiResponse& response) {
  if (response.channels_count) return response.channels_count;
  const nlohmann::json body = nlohmann::json::parse(response.body);
  if (!body.is_object()) return std::nullopt;
  const auto channels = body.find("channels");
  if (channels == body.end() || !channels->is_object()) return std::nullopt;
  return static_cast<int>(channels->size());
}

template <typename Step>
void ignoring_failures(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

std::string request_line(const std::string& client_ip, const std::string& method,
                         const std::string& path, int status) {
  return client_ip + " " + method + " " + printable_path(path) + " -> " + std::to_string(status);
}

}  // namespace

bool WatchApiApp::shows_request_lines() const noexcept {
  try {
    return observer_->shows_request_lines();
  } catch (...) {
    return false;
  }
}

void WatchApiApp::log_request(const std::string& client_ip, const std::string& method,
                              const std::string& path, const ApiResponse& response) const {
  if (!observer_) return;
  ignoring_failures([&] { observer_->request_statistics().record_response(clock_); });
  // Asked once, so that the request line and its body go together or not at all.
  const bool lines = shows_request_lines();
  if (lines) {
    ignoring_failures(
        [&] { observer_->request_line(request_line(client_ip, method, path, response.status)); });
  }
  if (response.content_type.find("application/json") != std::string::npos) {
    ignoring_failures([&] {
      if (lines) observer_->request_line("  " + response.body);
      if (is_watch_path(path)) {
        if (const std::optional<int> count = channels_in_body(response)) {
          observer_->request_statistics().set_api_channels_sent(*count);
        }
      }
    });
  }
  ignoring_failures([&] { observer_->statistics_changed(); });
}

void WatchApiApp::log_stream_note(const std::string& client_ip, const std::string& path,
                                  const std::string& note) const noexcept {
  if (!observer_ || !shows_request_lines()) return;
  ignoring_failures(
      [&] { observer_->request_line(request_line(client_ip, "GET", path, 200) + " " + note); });
}

void WatchApiApp::log_stream_opened(const std::string& client_ip, const std::string& path) const {
  if (!observer_) return;
  ignoring_failures([&] { observer_->request_statistics().record_response(clock_); });
  log_stream_note(client_ip, path, "(stream opened)");
  ignoring_failures([&] { observer_->statistics_changed(); });
}

// The stream was counted when it opened: its end is only a line.
void WatchApiApp::log_stream_closed(const std::string& client_ip, const std::string& path,
                                    std::uint64_t events) const {
  log_stream_note(client_ip, path,
                  "(stream closed after " + std::to_string(events) + " events)");
}

}  // namespace kv3
