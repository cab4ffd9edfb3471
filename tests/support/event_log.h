#pragma once
// A thread-safe record of what a link reports through on_packet: each (source, message)
// with the moment it came. Written on the link's thread, read by the test. Any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace kv3::test {

struct Event {
  Event() = default;
  Event(std::string event_source, std::string event_message,
        std::chrono::steady_clock::time_point event_at = {})
      : source(std::move(event_source)), message(std::move(event_message)), at(event_at) {}

  // Equal when source and message are; the moment is only for tests that time events.
  bool operator==(const Event& other) const {
    return source == other.source && message == other.message;
  }

  std::string source;
  std::string message;
  std::chrono::steady_clock::time_point at;
};

// (source, message), for failure output.
void PrintTo(const Event& event, std::ostream* os);

class EventLog {
 public:
  // An on_packet callback that records into this log, which must outlive the link.
  std::function<void(const std::string& source, const std::string& message)> callback();
  void add(const std::string& source, const std::string& message);

  std::vector<Event> events() const;
  // The events from index `first` on.
  std::vector<Event> since(std::size_t first) const;
  std::size_t size() const;
  std::size_t count(const std::string& source, const std::string& message) const;
  // The messages whose source is `source`, in order.
  std::vector<std::string> messages_from(const std::string& source) const;
  // Waits (bounded) until (source, message) has come at least `times` times.
  bool wait_for(const std::string& source, const std::string& message, std::size_t times = 1,
                std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kv3::test
