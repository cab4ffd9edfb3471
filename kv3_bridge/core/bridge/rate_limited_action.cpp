/*
 * A request either runs the action at once or arms the timer, whose thread later comes through
 * run_due(). Both paths decide and act under one mutex. The rule's state is the last run and a
 * pending flag.
 */
#include "bridge/rate_limited_action.h"

namespace kv3 {

bool RateLimit::request(Clock::time_point now) {
  if (!last_run_ || now - *last_run_ >= interval_) {
    last_run_ = now;
    pending_ = false;
    return true;
  }
  pending_ = true;
  return false;
}

std::optional<RateLimit::Clock::time_point> RateLimit::due() const {
  if (!pending_) return std::nullopt;
  // pending_ is set only after a first run, so last_run_ has a value. With a 10 s interval, a run
  // at 0 and requests at 3 and 7 give 10.
  return *last_run_ + interval_;
}

bool RateLimit::take_due(Clock::time_point now) {
  if (!pending_ || now - *last_run_ < interval_) return false;
  last_run_ = now;
  pending_ = false;
  return true;
}

RateLimitedAction::RateLimitedAction(std::function<void()> action,
                                     RateLimit::Clock::duration interval)
    : action_(std::move(action)), limit_(interval), timer_([this] { run_due(); }) {}

void RateLimitedAction::request() {
  std::lock_guard lock(mutex_);
  if (limit_.request(RateLimit::Clock::now())) {
    // The action must not call request() itself: the mutex is held and not recursive.
    action_();
  } else if (const auto due = limit_.due()) {
    timer_.set(*due);
  }
}

void RateLimitedAction::run_due() {
  std::lock_guard lock(mutex_);
  if (limit_.take_due(RateLimit::Clock::now())) {
    action_();
  } else if (const auto due = limit_.due()) {
    timer_.set(*due);  // woken a moment early: still due
  }
}

}  // namespace kv3
