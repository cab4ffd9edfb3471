/*
 * Appends to one vector from the reporting thread and reads it from the test, both under the same
 * mutex. Readers get copies, so what they hold does not change when more events arrive. Waiting is
 * done by polling the count.
 */
#include "support/event_log.h"

#include <gtest/gtest.h>

#include "support/wait_until.h"

namespace kv3::test {

void PrintTo(const Event& event, std::ostream* os) {
  *os << "(" << ::testing::PrintToString(event.source) << ", "
      << ::testing::PrintToString(event.message) << ")";
}

std::function<void(const std::string&, const std::string&)> EventLog::callback() {
  return [this](const std::string& source, const std::string& message) { add(source, message); };
}

void EventLog::add(const std::string& source, const std::string& message) {
  // Taken before the lock, so waiting for a reader does not delay the recorded moment.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  events_.emplace_back(source, message, now);
}

std::vector<Event> EventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> EventLog::since(std::size_t first) const {
  std::lock_guard lock(mutex_);
  // An index at or past the end gives an empty list; beyond the end the iterator below would be
  // invalid.
  if (first >= events_.size()) return {};
  return {events_.begin() + static_cast<std::ptrdiff_t>(first), events_.end()};
}

std::size_t EventLog::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::size_t EventLog::count(const std::string& source, const std::string& message) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& event : events_) n += event.source == source && event.message == message;
  return n;
}

std::vector<std::string> EventLog::messages_from(const std::string& source) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& event : events_) {
    if (event.source == source) out.push_back(event.message);
  }
  return out;
}

bool EventLog::wait_for(const std::string& source, const std::string& message, std::size_t times,
                        std::chrono::milliseconds deadline) const {
  // No lock is held here: count() takes the non-recursive mutex at each check, and add() can get
  // in between.
  return wait_until([&] { return count(source, message) >= times; }, deadline);
}

}  // namespace kv3::test
