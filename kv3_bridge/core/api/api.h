#pragma once
// The watch API application: the GET routes over the channel store and the after-response
// hook that reports each request to whoever shows the traffic. Handlers and the hook run on
// the HTTP server's request threads, several at once; they read the store through its own
// lock and touch nothing else but the observer's request statistics and calls.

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

// Whoever shows the watch API's traffic (the window's Statistics panel and Tx console, the
// service's log), told of every answer by the after-response hook. Called on request
// threads, several at once; every call must return at once.
class ApiTrafficObserver {
 public:
  virtual ~ApiTrafficObserver() = default;
  // The statistics that count every answer.
  virtual RequestStatistics& request_statistics() = 0;
  // Whether request lines are shown at this moment (the Tx console open and running, the
  // service's log at -vv). When not, the hook builds none: an answer nobody reads costs no
  // copy of its body.
  virtual bool shows_request_lines() const = 0;
  // A line for the Tx console: the request line, or two spaces and the JSON body answered.
  virtual void request_line(const std::string& line) = 0;
  // The statistics have counted another answer (the Statistics panel may refresh).
  virtual void statistics_changed() = 0;
};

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
  // `observer` (may be null) must outlive the application's servers.
  WatchApiApp(ExpeditionDataStore& data_store, ApiTrafficObserver* observer,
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
  // Never throws: a failing observer call is dropped so the response still goes.
  void log_request(const std::string& client_ip, const std::string& method,
                   const std::string& path, const ApiResponse& response) const;
  // An event stream is one answer: counted in the statistics when it opens; the Tx console
  // shows "{client_ip} GET {path} -> 200 (stream opened)" and, when it ends,
  // "... (stream closed after N events)".
  void log_stream_opened(const std::string& client_ip, const std::string& path) const;
  void log_stream_closed(const std::string& client_ip, const std::string& path,
                         std::uint64_t events) const;

  // The store the routes read (and the event streams follow).
  ExpeditionDataStore& data_store() const { return data_store_; }

 private:
  void log_stream_note(const std::string& client_ip, const std::string& path,
                       const std::string& note) const noexcept;
  bool shows_request_lines() const noexcept;

  ExpeditionDataStore& data_store_;
  // The channel part of /watch, /watch/custom and /channels, rebuilt when the store changes.
  mutable ChannelBodyCache cache_;
  ApiTrafficObserver* observer_;
  Clock clock_;
};

// Builds the application; starts nothing and reads nothing.
std::shared_ptr<WatchApiApp> create_watch_api(ExpeditionDataStore& data_store,
                                              ApiTrafficObserver* observer = nullptr);

}  // namespace kv3
