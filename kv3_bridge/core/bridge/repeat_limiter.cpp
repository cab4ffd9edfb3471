/*
 * Each distinct source and message pair has a window that opens when the line is shown and counts
 * its repeats until it ends. New lines that find the table full share one overflow window. Ended
 * windows are settled by take_due(), which offer() also runs first. RepeatLimitedReports
 * serialises both paths with its mutex and keeps its timer armed for the next count.
 */
#include "bridge/repeat_limiter.h"

#include <algorithm>

namespace kv3 {

RepeatLimiter::RepeatLimiter(Clock::duration window, std::size_t max_tracked)
    : window_(window), max_tracked_(max_tracked) {}

ReportLine RepeatLimiter::count_line(const Key& key, std::size_t repeats) {
  return {key.first, key.second + " ... " + std::to_string(repeats) + " more"};
}

bool RepeatLimiter::overflowing(const Key& key) const {
  // A full table does not affect a line already tracked: it goes on counting in its own window.
  return windows_.size() >= max_tracked_ && windows_.count(key) == 0;
}

std::vector<ReportLine> RepeatLimiter::offer(const ReportLine& line, Clock::time_point now) {
  // Settled before the new line is looked up, so stopped lines free their places and an old count
  // comes out ahead of the new line. With a 1 s window, a line shown at 0 and repeated at 0.3 and
  // 0.6 gives "... 2 more" when offered at 1.0, and that offer counts as 1 in the next window.
  std::vector<ReportLine> shown = take_due(now);
  const Key key{line.source, line.message};
  if (overflowing(key)) {
    if (!overflow_) {
      // The first of them is shown; the rest of the window's new lines are counted.
      overflow_ = Window{now + window_, 0, next_order_++};
      // The later count is reported under this first line's source, even when it includes lines
      // from other sources.
      overflow_source_ = line.source;
      shown.push_back(line);
    } else {
      ++overflow_->repeats;
    }
    return shown;
  }
  const auto found = windows_.find(key);
  if (found == windows_.end()) {
    windows_.emplace(key, Window{now + window_, 0, next_order_++});
    shown.push_back(line);
  } else {
    ++found->second.repeats;  // shown, or counted, less than a window ago
  }
  return shown;
}

std::vector<ReportLine> RepeatLimiter::take_due(Clock::time_point now) {
  std::vector<std::pair<std::size_t, ReportLine>> due;
  for (auto it = windows_.begin(); it != windows_.end();) {
    Window& window = it->second;
    if (window.ends > now) {
      ++it;
      continue;
    }
    if (window.repeats == 0) {
      it = windows_.erase(it);  // stopped: the next one is shown again
      continue;
    }
    due.emplace_back(window.order, count_line(it->first, window.repeats));
    // The new window runs from now, not from the old end, and keeps its order number so the line
    // holds its place among the counts.
    window = Window{now + window_, 0, window.order};
    ++it;
  }
  if (overflow_ && overflow_->ends <= now) {
    if (overflow_->repeats > 0) {
      due.emplace_back(overflow_->order,
                       ReportLine{overflow_source_,
                                  "... " + std::to_string(overflow_->repeats) + " more lines"});
    }
    // Dropped even after repeats, unlike a tracked line's window: the next line that finds the
    // table full is shown in full.
    overflow_.reset();
  }
  // The map iterates by source and message, so the order numbers restore the order of first
  // showing.
  std::sort(due.begin(), due.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ReportLine> lines;
  lines.reserve(due.size());
  for (auto& entry : due) lines.push_back(std::move(entry.second));
  return lines;
}

std::optional<RepeatLimiter::Clock::time_point> RepeatLimiter::next_due() const {
  // Only a window that counted repeats has a line to write at its end; one that counted
  // none is forgotten by the next offer() or take_due(), and wakes nothing.
  std::optional<Clock::time_point> next;
  for (const auto& [key, window] : windows_) {
    if (window.repeats > 0 && (!next || window.ends < *next)) next = window.ends;
  }
  if (overflow_ && overflow_->repeats > 0 && (!next || overflow_->ends < *next)) {
    next = overflow_->ends;
  }
  return next;
}

RepeatLimitedReports::RepeatLimitedReports(Sink sink, RepeatLimiter::Clock::duration window)
    : sink_(std::move(sink)), limiter_(window), timer_([this] { write_due(); }) {}

void RepeatLimitedReports::report(const std::string& source, const std::string& message) {
  std::lock_guard lock(mutex_);
  for (const ReportLine& line : limiter_.offer({source, message}, RepeatLimiter::Clock::now())) {
    sink_(line.source, line.message);
  }
  if (const auto due = limiter_.next_due()) timer_.set(*due);
}

void RepeatLimitedReports::write_due() {
  std::lock_guard lock(mutex_);
  for (const ReportLine& line : limiter_.take_due(RepeatLimiter::Clock::now())) {
    sink_(line.source, line.message);
  }
  // The timer forgets its deadline before it calls here, so windows still counting need it set
  // again.
  if (const auto due = limiter_.next_due()) timer_.set(*due);
}

}  // namespace kv3
