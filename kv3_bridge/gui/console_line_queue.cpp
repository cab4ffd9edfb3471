/*
 * One mutex guards the lines, their opening and the posted flag; the first push() after a take()
 * returns true and later ones false, so one task collects a whole burst.
 */
#include "gui/console_line_queue.h"

#include <utility>

namespace kv3 {

bool ConsoleLineQueue::push(std::uint64_t open_id, QString line) {
  QString oldest;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (open_id != open_id_) {
    lines_.clear();
    dropped_ = 0;
    open_id_ = open_id;
  }
  lines_.push_back(std::move(line));
  // With the default bound of 900, the 901st waiting line pushes out the first and the count
  // becomes 1.
  if (lines_.size() > bound_) {
    oldest = std::move(lines_.front());
    lines_.pop_front();
    ++dropped_;
  }
  if (take_posted_) return false;
  take_posted_ = true;
  return true;
}

ConsoleLineQueue::Batch ConsoleLineQueue::take() {
  Batch batch;
  std::lock_guard lock(mutex_);
  take_posted_ = false;
  batch.open_id = open_id_;
  batch.dropped = std::exchange(dropped_, 0);
  batch.lines.reserve(lines_.size());
  for (QString& line : lines_) batch.lines.push_back(std::move(line));
  lines_.clear();
  return batch;
}

void ConsoleLineQueue::clear() {
  std::deque<QString> gone;
  std::lock_guard lock(mutex_);
  gone.swap(lines_);
  // take_posted_ keeps its value: a task may still be on its way, and its take() lowers the flag.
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
