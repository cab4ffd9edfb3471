#pragma once
// The watch API application: the GET routes over the channel store and the after-response
// hook that reports each request to the window. Handlers and the hook run on the HTTP
// server's request threads, several at once; they read the store through its own lock and
// touch nothing else but the window's request statistics and callbacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_body_cache.h"
#include "api/request_statistics.h"
#include "store/data_store.h"
#include "text/clock.h"

namespace kv3 {

// What the hook needs of the operator window. Both calls come from request threads and
// must return at once.
class WatchApiGui {
 public:
  virtual ~WatchApiGui() = default;
  virtual RequestStatistics& request_statistics() = 0;
  // Posts a refresh of the Statistics panel to the GUI thread.
  virtual void update_stats() = 0;
};

// One line of text, from any thread (the window's Tx console logger).
using RequestLogger = std::function<void(const std::string& line)>;

// A response as the routes build it, independent of the HTTP framework.
struct ApiResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // The number of members of the body's "channels" object, when the route that built the
  // body knows it: spares the hook a parse of every watch body. Absent: the hook parses.
  std::optional<int> channels_count;
  // Header fields beyond Content-Type (the preview page's security policy).
  std::vector<std::pair<std::string, std::string>> headers;
};

class WatchApiApp {
 public:
  WatchApiApp(ExpeditionDataStore& data_store, WatchApiGui* gui, RequestLogger on_request,
              Clock clock = wall_clock());

  // The routes. `name` is already percent-decoded; `channels_param` is the decoded
  // "channels" query parameter, or empty when missing. Text that is not valid UTF-8 is
  // written with U+FFFD in its place, and numbers that are not finite as null, so every
  // body is valid JSON.
  ApiResponse index() const;
  ApiResponse status() const;
  ApiResponse all_channels() const;
  ApiResponse get_channel(const std::string& name) const;
  ApiResponse watch_data() const;
  ApiResponse watch_custom(const std::string& channels_param) const;
  // The preview page (text/html), allowed to load nothing but itself and to read this
  // server's own routes.
  ApiResponse preview_page() const;

  // The after-response hook, run on the request's thread before the response is sent.
  // Never throws: a failing logger or window call is dropped so the response still goes.
  void log_request(const std::string& client_ip, const std::string& method,
                   const std::string& path, const ApiResponse& response) const;
  // An event stream counts (statistics and Tx console) once when it opens and once when it
  // ends, "{client_ip} GET {path} -> 200 (stream opened)" / "(stream closed after N events)".
  void log_stream_opened(const std::string& client_ip, const std::string& path) const;
  void log_stream_closed(const std::string& client_ip, const std::string& path,
                         std::uint64_t events) const;

  // The store the routes read (and the event streams follow).
  ExpeditionDataStore& data_store() const { return data_store_; }

 private:
  void log_stream_note(const std::string& client_ip, const std::string& path,
                       const std::string& note) const noexcept;

  ExpeditionDataStore& data_store_;
  // The channel part of /watch, /watch/custom and /channels, rebuilt when the store changes.
  mutable ChannelBodyCache cache_;
  WatchApiGui* gui_;
  RequestLogger on_request_;
  Clock clock_;
};

// Builds the application; starts nothing and reads nothing.
std::shared_ptr<WatchApiApp> create_watch_api(ExpeditionDataStore& data_store,
                                              WatchApiGui* gui = nullptr,
                                              RequestLogger on_request = {});

}  // namespace kv3
