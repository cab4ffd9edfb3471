#pragma once
// The lines waiting to reach one console, bounded. A console shows at most
// CONSOLE_MAX_LINES lines, so more than that waiting could never be seen: beyond the bound
// the oldest waiting line is dropped and counted, and the console shows one line
// "[... N lines not shown]" in their place. Filled by the log entry points on any thread,
// emptied by the GUI thread in posted tasks, one at a time, each taking a bounded share.
//
// The bound in lines is what a console keeps through a trim (901 lines) less that one
// line: then the "not shown" line survives the trims its own batch causes, whatever the
// console held. The bound in characters keeps a flood of long lines (the Tx console's JSON
// bodies) from holding hundreds of megabytes on their way; the newest line always stays.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "gui/consoles/console_text.h"

namespace kv3 {

inline constexpr std::size_t CONSOLE_WAITING_LINES = CONSOLE_MAX_LINES - CONSOLE_TRIM_LINES - 1;
inline constexpr std::size_t CONSOLE_WAITING_CHARS = 4 * 1024 * 1024;
// What one task appends at most (a line longer than this goes alone).
inline constexpr std::size_t CONSOLE_CHARS_PER_TASK = 1024 * 1024;

class ConsoleLineQueue {
 public:
  explicit ConsoleLineQueue(std::size_t max_lines = CONSOLE_WAITING_LINES,
                            std::size_t max_chars = CONSOLE_WAITING_CHARS)
      : max_lines_(max_lines), max_chars_(max_chars) {}

  // Any thread. Adds a line for the console's opening `open_id` (lines of an earlier
  // opening still waiting are forgotten). True when the caller must post the task that
  // takes them: no task is on its way.
  bool push(std::uint64_t open_id, QString line);

  // A share of what was waiting: for which opening, how many lines were dropped before
  // these, the lines, and whether more are left (then the task must be posted again).
  struct Batch {
    std::uint64_t open_id = 0;
    std::size_t dropped = 0;
    std::vector<QString> lines;
    bool more = false;
  };
  // GUI thread, from the posted task: the oldest waiting lines, up to `max_chars`
  // characters (at least one line). When none are left, the next push() posts again.
  Batch take(std::size_t max_chars = CONSOLE_CHARS_PER_TASK);

  // Forgets the waiting lines (the console closed).
  void clear();

  std::size_t size() const;

 private:
  const std::size_t max_lines_;
  const std::size_t max_chars_;
  mutable std::mutex mutex_;
  std::uint64_t open_id_ = 0;
  std::deque<QString> lines_;
  std::size_t chars_ = 0;
  std::size_t dropped_ = 0;
  bool take_posted_ = false;
};

// The line that stands for `dropped` lines that were never shown, line break included.
QString lines_not_shown_line(std::size_t dropped);

}  // namespace kv3
