#pragma once
// The watch API's request statistics: written by the HTTP request threads after every
// response, read by the GUI thread's Statistics refresh. A small lock keeps each
// (time, interval) pair consistent.

#include <mutex>
#include <optional>

namespace kv3 {

class RequestStatistics {
 public:
  // One response passed the hook at time t: interval = t - previous time (once one exists).
  void record_response(double t);
  void set_api_channels_sent(int count);

  std::optional<double> last_request_time() const;
  std::optional<double> request_interval() const;
  int api_channels_sent() const;

 private:
  mutable std::mutex mutex_;
  std::optional<double> last_request_time_;
  std::optional<double> request_interval_;
  int api_channels_sent_ = 0;
};

}  // namespace kv3
