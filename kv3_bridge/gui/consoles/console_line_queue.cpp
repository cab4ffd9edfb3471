/*
 * Lines enter at the back and leave from the front, evicted by push() or handed out in shares by
 * take(), and chars_ follows each step. push() raises the posted flag; take() lowers it once
 * nothing is left.
 */
#include "gui/consoles/console_line_queue.h"

#include <utility>

namespace kv3 {

bool ConsoleLineQueue::push(std::uint64_t open_id, QString line) {
  std::deque<QString> gone;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (open_id != open_id_) {
    gone.swap(lines_);
    chars_ = 0;
    dropped_ = 0;
    open_id_ = open_id;
  }
  chars_ += static_cast<std::size_t>(line.size());
  lines_.push_back(std::move(line));
  // A line of 5 Mi characters exceeds the default 4 Mi by itself: the older ones go and it stays.
  while (lines_.size() > 1 && (lines_.size() > max_lines_ || chars_ > max_chars_)) {
    chars_ -= static_cast<std::size_t>(lines_.front().size());
    gone.push_back(std::move(lines_.front()));
    lines_.pop_front();
    ++dropped_;
  }
  if (take_posted_) return false;
  take_posted_ = true;
  return true;
}

ConsoleLineQueue::Batch ConsoleLineQueue::take(std::size_t max_chars) {
  Batch batch;
  std::lock_guard lock(mutex_);
  batch.open_id = open_id_;
  batch.dropped = std::exchange(dropped_, 0);
  std::size_t taken = 0;
  while (!lines_.empty()) {
    const auto size = static_cast<std::size_t>(lines_.front().size());
    // With max_chars 10 and lines of 6, 5 and 2 characters, the first call takes 6 and stops,
    // since 11 is too many.
    if (!batch.lines.empty() && taken + size > max_chars) break;
    taken += size;
    chars_ -= size;
    batch.lines.push_back(std::move(lines_.front()));
    lines_.pop_front();
  }
  batch.more = !lines_.empty();
  take_posted_ = batch.more;
  return batch;
}

void ConsoleLineQueue::clear() {
  std::deque<QString> gone;
  std::lock_guard lock(mutex_);
  gone.swap(lines_);
  chars_ = 0;
  dropped_ = 0;
}

std::size_t ConsoleLineQueue::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

QString lines_not_shown_line(std::size_t dropped) {
  return QStringLiteral("[... %1 lines not shown]\n").arg(dropped);
}

}  // namespace kv3
