#pragma once
// An observer of the watch API's traffic for the tests: keeps the request statistics,
// records every line and counts the refreshes it is told of; it can be made to show no
// lines, or to fail. Any thread.

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api.h"

namespace kv3::test {

class RecordingTrafficObserver : public ApiTrafficObserver {
 public:
  RequestStatistics& request_statistics() override { return stats; }
  bool shows_request_lines() const override { return shows_lines.load(); }
  void request_line(const std::string& line) override {
    {
      std::lock_guard lock(mutex_);
      ++line_calls_;
      if (!throw_on_line) lines_.push_back(line);
    }
    if (throw_on_line) throw std::runtime_error("console gone");
  }
  void statistics_changed() override {
    ++update_calls;
    if (throw_on_update) throw std::runtime_error("window gone");
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Every call of request_line, the failed ones included.
  int line_calls() const {
    std::lock_guard lock(mutex_);
    return line_calls_;
  }

  RequestStatistics stats;
  std::atomic<int> update_calls{0};
  std::atomic<bool> shows_lines{true};
  bool throw_on_update = false;
  bool throw_on_line = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int line_calls_ = 0;
};

}  // namespace kv3::test
