#pragma once
// The lines waiting to reach one console, bounded. A console shows at most
// CONSOLE_MAX_LINES lines, so more than that waiting could never be seen: beyond the bound
// the oldest waiting line is dropped and counted, and the console shows one line
// "[... N lines not shown]" in their place. Filled by the log entry points on any thread,
// emptied by the GUI thread, one posted task at a time.
//
// The bound is what a console keeps through a trim (901 lines) less that one line: then the
// "not shown" line survives the trims its own batch causes, whatever the console held.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "gui/console_text.h"

namespace kv3 {

inline constexpr std::size_t CONSOLE_WAITING_LINES = CONSOLE_MAX_LINES - CONSOLE_TRIM_LINES - 1;

class ConsoleLineQueue {
 public:
  explicit ConsoleLineQueue(std::size_t bound = CONSOLE_WAITING_LINES) : bound_(bound) {}

  // Any thread. Adds a line for the console's opening `open_id` (lines of an earlier
  // opening still waiting are forgotten). True when the caller must post the task that
  // takes them: nobody has posted one since the last take().
  bool push(std::uint64_t open_id, QString line);

  // What was waiting: for which opening, how many lines were dropped, and the lines kept.
  struct Batch {
    std::uint64_t open_id = 0;
    std::size_t dropped = 0;
    std::vector<QString> lines;
  };
  // GUI thread, from the posted task: everything waiting; the next push() posts again.
  Batch take();

  // Forgets the waiting lines (the console closed).
  void clear();

  std::size_t size() const;

 private:
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::uint64_t open_id_ = 0;
  std::deque<QString> lines_;
  std::size_t dropped_ = 0;
  bool take_posted_ = false;
};

// The line that stands for `dropped` lines that were never shown, line break included.
QString lines_not_shown_line(std::size_t dropped);

}  // namespace kv3
