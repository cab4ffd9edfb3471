#pragma once
// The operator window's side of the watch API's hook, as cheap as it is with the Tx console
// closed: no request lines, and a Statistics refresh counted only when the window would get
// one (what the panel shows changed). For the benchmarks that run the API as the program
// does. Any thread.

#include <atomic>

#include "api/api.h"

namespace kv3::bench {

class QuietWindow : public ApiTrafficObserver {
 public:
  RequestStatistics& request_statistics() override { return stats; }
  bool shows_request_lines() const override { return false; }
  void request_line(const std::string&) override {}
  void statistics_changed() override {
    if (stats.take_shown_change()) updates.fetch_add(1, std::memory_order_relaxed);
  }
  RequestStatistics stats;
  std::atomic<long> updates{0};
};

}  // namespace kv3::bench
