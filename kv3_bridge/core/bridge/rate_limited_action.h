#pragma once
// An action run at most once per interval, the latest request winning: a request within the
// interval of the last run is not dropped but postponed to the interval's end, and any
// number of requests meanwhile make that one run. The bridge's User channel name-request
// reset goes through one, so that a burst of reloads (1,000 SIGHUPs) asks Expedition for
// the names once per interval, not once per reload.
//
// The rule alone is RateLimit (the caller gives the time); RateLimitedAction runs an action
// by it, on the requesting thread or, when postponed, on a thread of its own. request() may
// be called from any thread; the action is never running once the destructor has returned.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "bridge/deadline_thread.h"

namespace kv3 {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimit(Clock::duration interval) : interval_(interval) {}

  // A request at `now`: true when the action is to run now (it is then counted as run);
  // false when it is postponed to due().
  bool request(Clock::time_point now);
  // When the postponed run is due, if one is.
  std::optional<Clock::time_point> due() const;
  // True when the postponed run is due by `now` (it is then counted as run).
  bool take_due(Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_run_;
  bool pending_ = false;
};

class RateLimitedAction {
 public:
  RateLimitedAction(std::function<void()> action, RateLimit::Clock::duration interval);
  RateLimitedAction(const RateLimitedAction&) = delete;
  RateLimitedAction& operator=(const RateLimitedAction&) = delete;

  void request();

 private:
  void run_due();

  std::function<void()> action_;
  std::mutex mutex_;  // the rule; held while the action runs, so runs never overlap
  RateLimit limit_;
  DeadlineThread timer_;  // last: its thread uses the members above
};

}  // namespace kv3
