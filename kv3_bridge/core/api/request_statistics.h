#pragma once
// The watch API's request statistics: written by the HTTP request threads after every
// response, read by the GUI thread's Statistics refresh. A small lock keeps each
// (time, interval) pair consistent. Besides the figures, a flag says whether what the
// Statistics panel shows of them has changed since it was last taken, so that a steady
// stream of answers does not wake the window for every one.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "text/clock.h"

namespace kv3 {

// The Statistics panel's "Watch frequency" for an interval: "--" without one, "0.5s",
// "1s" and "2s" for the classes below 0.75, 1.5 and 2.5 seconds, then the seconds with one
// decimal and "s" (3.04 shows as "3.0s").
std::string request_interval_text(std::optional<double> interval);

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

  // True once after a change of what the panel shows (the interval's text, the channels
  // sent); false while the answers leave it as it was. Any thread.
  bool take_shown_change();

 private:
  void record_at(double t);  // caller holds mutex_

  mutable std::mutex mutex_;
  std::optional<double> last_request_time_;
  std::optional<double> request_interval_;
  int api_channels_sent_ = 0;
  std::atomic<bool> shown_changed_{false};
};

}  // namespace kv3
