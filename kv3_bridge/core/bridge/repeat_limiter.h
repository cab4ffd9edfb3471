#pragma once
// Repeated identical link reports shown once a second: a peer that makes the link report
// the same error 17,000 times a second (over-long lines, say) costs one console or log line
// a second, "{message} ... {N} more", instead of 17,000.
//
// RepeatLimiter is the rule alone (the caller gives the time and serialises the calls);
// RepeatLimitedReports applies it to a sink from any thread, with a thread of its own that
// writes the counts when their second is over, also when the flood has stopped.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/deadline_thread.h"

namespace kv3 {

struct ReportLine {
  std::string source;
  std::string message;
  bool operator==(const ReportLine&) const = default;
};

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Lines tracked at once; beyond them, new lines are counted together ("... N more lines")
  // so that ever different lines are limited too.
  static constexpr std::size_t MAX_TRACKED = 64;

  explicit RepeatLimiter(Clock::duration window = std::chrono::seconds(1),
                         std::size_t max_tracked = MAX_TRACKED);

  // The lines to show now for `line` arriving at `now`: the line itself when it was not
  // shown within the window; nothing while its window runs (it is counted); at a window's
  // end, the count of the window before.
  std::vector<ReportLine> offer(const ReportLine& line, Clock::time_point now);
  // The counts of the windows that have ended by `now` ("{message} ... {N} more"), oldest
  // line first; a line repeated on goes on being counted, one that has stopped is forgotten.
  std::vector<ReportLine> take_due(Clock::time_point now);
  // When the next window with a count ends, if any line has repeats counted (a line shown
  // once asks for no wake-up).
  std::optional<Clock::time_point> next_due() const;

 private:
  struct Window {
    Clock::time_point ends;
    std::size_t repeats = 0;
    std::size_t order = 0;  // when the line was first shown, for the order of the counts
  };
  using Key = std::pair<std::string, std::string>;

  static ReportLine count_line(const Key& key, std::size_t repeats);
  bool overflowing(const Key& key) const;

  Clock::duration window_;
  std::size_t max_tracked_;
  std::size_t next_order_ = 0;
  std::map<Key, Window> windows_;
  std::optional<Window> overflow_;  // new lines while MAX_TRACKED lines are tracked
  std::string overflow_source_;
};

class RepeatLimitedReports {
 public:
  using Sink = std::function<void(const std::string& source, const std::string& message)>;

  // `sink` gets every line to show, on the reporting thread or on this object's own thread;
  // it must return at once. It is never called after the destructor has returned.
  explicit RepeatLimitedReports(Sink sink,
                                RepeatLimiter::Clock::duration window = std::chrono::seconds(1));
  ~RepeatLimitedReports() = default;
  RepeatLimitedReports(const RepeatLimitedReports&) = delete;
  RepeatLimitedReports& operator=(const RepeatLimitedReports&) = delete;

  // Any thread.
  void report(const std::string& source, const std::string& message);

 private:
  void write_due();

  Sink sink_;
  std::mutex mutex_;  // the limiter, and the order of the lines given to the sink
  RepeatLimiter limiter_;
  DeadlineThread timer_;  // last: its thread uses the members above
};

}  // namespace kv3
