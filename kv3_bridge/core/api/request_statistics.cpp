#include "api/request_statistics.h"

#include "text/number_format.h"

namespace kv3 {

std::string request_interval_text(std::optional<double> interval) {
  if (!interval) return "--";
  if (*interval < 0.75) return "0.5s";
  if (*interval < 1.5) return "1s";
  if (*interval < 2.5) return "2s";
  return format_fixed(*interval, 1) + "s";
}

namespace {

// Whether the panel's text for the interval `after` may differ from that for `before`.
// Intervals of 2.5 s and more are shown to a tenth: rare enough to count each as a change.
bool shown_text_differs(std::optional<double> before, double after) {
  if (!before || *before >= 2.5 || after >= 2.5) return true;
  return request_interval_text(before) != request_interval_text(after);
}

}  // namespace

void RequestStatistics::record_at(double t) {
  const std::optional<double> before = request_interval_;
  if (last_request_time_) request_interval_ = t - *last_request_time_;
  last_request_time_ = t;
  if (request_interval_ && shown_text_differs(before, *request_interval_)) {
    shown_changed_.store(true, std::memory_order_release);
  }
}

void RequestStatistics::record_response(double t) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_at(t);
}

void RequestStatistics::record_response(const Clock& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_at(clock());
}

void RequestStatistics::set_api_channels_sent(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (api_channels_sent_ != count) shown_changed_.store(true, std::memory_order_release);
  api_channels_sent_ = count;
}

std::optional<double> RequestStatistics::last_request_time() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_request_time_;
}

std::optional<double> RequestStatistics::request_interval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_interval_;
}

int RequestStatistics::api_channels_sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return api_channels_sent_;
}

RequestStatistics::Snapshot RequestStatistics::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {last_request_time_, request_interval_, api_channels_sent_};
}

bool RequestStatistics::take_shown_change() {
  // Read first: while nothing changes, the answers' threads share the flag without writing.
  return shown_changed_.load(std::memory_order_acquire) &&
         shown_changed_.exchange(false, std::memory_order_acq_rel);
}

}  // namespace kv3
