/*
 * Two pieces of state last between calls: the unfinished tail, and a flag that the current line is
 * being thrown away. Each pass of the feed loop takes the bytes up to the next line feed and
 * skips, drops, stores or delivers them. The two free functions keep nothing.
 */
#include "core/link_line_buffer.h"

namespace kv3 {

LinkLineBuffer::LinkLineBuffer(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

std::size_t LinkLineBuffer::feed(std::string_view chunk,
                                 const std::function<void(std::string_view)>& on_line) {
  std::size_t dropped = 0;
  while (!chunk.empty()) {
    const std::size_t end = chunk.find('\n');
    const bool complete = end != std::string_view::npos;
    const std::string_view part = complete ? chunk.substr(0, end) : chunk;
    chunk.remove_prefix(complete ? end + 1 : chunk.size());
    if (discarding_) {
      discarding_ = !complete;
      continue;
    }
    // A line of exactly the limit passes: with a limit of 10 and 8 bytes held, 2 more are kept but
    // 3 more drop the line.
    if (tail_.size() + part.size() > max_line_bytes_) {
      ++dropped;
      tail_.clear();
      discarding_ = !complete;
      continue;
    }
    if (!complete) {
      tail_.append(part);
      continue;
    }
    if (tail_.empty()) {
      on_line(part);
    } else {
      tail_.append(part);
      // Moved out first, so the tail is already empty while on_line runs; the view it gets dies
      // with this local.
      const std::string line = std::move(tail_);
      tail_.clear();
      on_line(line);
    }
  }
  return dropped;
}

std::string_view strip_link_whitespace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

void split_link_lines(std::string_view text,
                      const std::function<void(std::string_view)>& on_part) {
  // Text ending in a line feed yields an empty last part: "a\n" gives "a" and "".
  while (true) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      on_part(text);
      return;
    }
    on_part(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
}

}  // namespace kv3
