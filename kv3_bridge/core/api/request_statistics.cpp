#include "api/request_statistics.h"

namespace kv3 {

void RequestStatistics::record_response(double t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (last_request_time_) request_interval_ = t - *last_request_time_;
  last_request_time_ = t;
}

void RequestStatistics::record_response(const Clock& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  const double t = clock();
  if (last_request_time_) request_interval_ = t - *last_request_time_;
  last_request_time_ = t;
}

void RequestStatistics::set_api_channels_sent(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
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

}  // namespace kv3
