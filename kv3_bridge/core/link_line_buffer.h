#pragma once
// Cuts a received byte stream into lines at "\n", keeping an unterminated tail for the next
// chunk, and drops any line longer than a limit so that outside input cannot grow it
// without bound. Used by one receive thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv3 {

class LinkLineBuffer {
 public:
  explicit LinkLineBuffer(std::size_t max_line_bytes);

  // Appends `chunk`; calls on_line with each completed line (its "\n" removed, a "\r" kept).
  // A line whose length passes the limit is dropped up to and including its next "\n".
  // Returns how many lines began to be dropped during this call.
  std::size_t feed(std::string_view chunk, const std::function<void(std::string_view)>& on_line);

  // Bytes of the unterminated tail held for the next chunk.
  std::size_t pending() const { return tail_.size(); }

 private:
  std::size_t max_line_bytes_;
  std::string tail_;
  bool discarding_ = false;  // inside a dropped line, waiting for its "\n"
};

// The text with ASCII white space (space, \t, \n, \v, \f, \r) removed from both ends.
std::string_view strip_link_whitespace(std::string_view text);

// Calls on_part with each part of `text` between "\n"s (a datagram's lines).
void split_link_lines(std::string_view text, const std::function<void(std::string_view)>& on_part);

}  // namespace kv3
