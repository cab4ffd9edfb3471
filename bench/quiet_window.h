#pragma once
// The operator window's side of the watch API's hook, as cheap as it is with the Tx console
// closed: the Statistics refresh is counted, nothing else. For the benchmarks that run the
// API as the program does. Any thread.

#include <atomic>

#include "api/api.h"

namespace kv3::bench {

class QuietWindow : public WatchApiGui {
 public:
  RequestStatistics& request_statistics() override { return stats; }
  void update_stats() override { updates.fetch_add(1, std::memory_order_relaxed); }
  RequestStatistics stats;
  std::atomic<long> updates{0};
};

}  // namespace kv3::bench
