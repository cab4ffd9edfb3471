/*
 * One worker sleeps on a condition variable until the earliest requested time, then runs the
 * callback. set() and the destructor change the shared state under the mutex and then wake the
 * worker. It looks at that state afresh on every pass.
 */
#include "bridge/deadline_thread.h"

namespace kv3 {

DeadlineThread::DeadlineThread(std::function<void()> on_deadline)
    : on_deadline_(std::move(on_deadline)), thread_([this] { run(); }) {}

DeadlineThread::~DeadlineThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DeadlineThread::set(Clock::time_point when) {
  {
    std::lock_guard lock(mutex_);
    if (deadline_ && *deadline_ <= when) return;
    deadline_ = when;
  }
  wake_.notify_all();
}

void DeadlineThread::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!deadline_) {
      wake_.wait(lock, [this] { return stopping_ || deadline_.has_value(); });
      continue;
    }
    const Clock::time_point when = *deadline_;
    if (wake_.wait_until(lock, when, [this, when] {
          return stopping_ || !deadline_ || *deadline_ < when;
        })) {
      continue;  // stopping, or an earlier deadline came
    }
    // Cleared before unlocking, so a set() made while the callback runs is kept for the next pass.
    deadline_.reset();
    lock.unlock();
    on_deadline_();
    lock.lock();
  }
}

}  // namespace kv3
