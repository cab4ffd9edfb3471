/*
 * Cuts bytes at newlines and passes each piece through emit_decoded, which repairs invalid UTF-8
 * before the callback sees it. Between chunks, feed remembers an unfinished line in tail_, or just
 * discarding_ once that line is too long.
 */
#include "link/link_line_buffer.h"

#include "text/utf8.h"

namespace kv3 {
namespace {

// Hands one whole line on as valid UTF-8; a well-formed line (the usual case) without a copy.
void emit_decoded(std::string_view line, const std::function<void(std::string_view)>& on_line) {
  if (is_valid_utf8(line)) {
    on_line(line);
  } else {
    on_line(replace_invalid_utf8(line));
  }
}

}  // namespace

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
    // The held tail counts too: with a limit of 10, a tail of 8 and a part of 3 drop the line,
    // while exactly 10 bytes pass.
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
      emit_decoded(part, on_line);
    } else {
      tail_.append(part);
      // Emptied before the callback runs, so a throwing on_line cannot leave this line to be
      // joined to the next.
      const std::string line = std::move(tail_);
      tail_.clear();
      emit_decoded(line, on_line);
    }
  }
  return dropped;
}

void LinkLineBuffer::end_connection() {
  if (!is_valid_utf8(tail_)) tail_ = replace_invalid_utf8(tail_);
}

void split_link_lines(std::string_view datagram,
                      const std::function<void(std::string_view)>& on_part) {
  while (true) {
    const std::size_t end = datagram.find('\n');
    // The rest is handed on even when empty: "a\n" gives "a", then "".
    if (end == std::string_view::npos) {
      emit_decoded(datagram, on_part);
      return;
    }
    emit_decoded(datagram.substr(0, end), on_part);
    datagram.remove_prefix(end + 1);
  }
}

}  // namespace kv3
