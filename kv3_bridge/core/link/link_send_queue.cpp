/*
 * A mutex guards a first-in, first-out queue and its closed flag; one condition variable,
 * signalled by put() and close(), serves both take() and pause().
 */
#include "link/link_send_queue.h"

namespace kv3 {

void LinkSendQueue::put(std::string command) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    commands_.push_back(std::move(command));
  }
  changed_.notify_all();
}

std::optional<std::string> LinkSendQueue::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || !commands_.empty(); });
  if (closed_ || commands_.empty()) return std::nullopt;
  std::string command = std::move(commands_.front());
  commands_.pop_front();
  return command;
}

void LinkSendQueue::pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  // A put() during the gap wakes this wait, but the predicate looks only at closed_, so the pacing
  // holds.
  changed_.wait_for(lock, length, [this] { return closed_; });
}

void LinkSendQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    commands_.clear();
  }
  changed_.notify_all();
}

void LinkSendQueue::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
  commands_.clear();
}

}  // namespace kv3
