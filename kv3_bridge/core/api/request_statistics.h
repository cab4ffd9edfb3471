#pragma once
// The watch API's request statistics: written by the HTTP request threads after every
// response, read by the GUI thread's Statistics refresh. A small lock keeps each
// (time, interval) pair consistent.

#include <mutex>
#include <optional>

#include "text/clock.h"

namespace kv3 {

class RequestStatistics {
 public:
  // One response passed the hook at time t: interval = t - previous time (once one exists).
  void record_response(double t);
  // The same with t read from `clock` under the lock, so that responses recorded at the
  // same moment on several threads never give a negative interval.
  void record_response(const Clock& clock);
  void set_api_channels_sent(int count);

  std::optional<double> last_request_time() const;
  std::optional<double> request_interval() const;
  int api_channels_sent() const;

  // All three fields read under one lock, for a refresh that shows them together.
  struct Snapshot {
    std::optional<double> last_request_time;
    std::optional<double> request_interval;
    int api_channels_sent = 0;
  };
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::optional<double> last_request_time_;
  std::optional<double> request_interval_;
  int api_channels_sent_ = 0;
};

}  // namespace kv3
