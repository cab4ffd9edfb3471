#pragma once
// Cuts a received byte stream into lines at "\n", keeping an unterminated tail for the next
// chunk, and drops any line longer than a limit so that outside input cannot grow it
// without bound. Lines are decoded as UTF-8 only once they are whole, so a character split
// between two reads arrives whole, and every byte that is not part of a well-formed
// character becomes U+FFFD (a damaged field never reads as a number). Used by one receive
// thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv3 {

class LinkLineBuffer {
 public:
  explicit LinkLineBuffer(std::size_t max_line_bytes);

  // Appends the received bytes `chunk`; calls on_line with each completed line as valid
  // UTF-8 (its "\n" removed, a "\r" kept). A line whose length in bytes passes the limit is
  // dropped up to and including its next "\n". Returns how many lines began to be dropped
  // during this call.
  std::size_t feed(std::string_view chunk, const std::function<void(std::string_view)>& on_line);

  // The connection that fed the tail has ended: a character left unfinished at its end can
  // no longer be completed by the bytes of the next connection, so it becomes U+FFFD now.
  // The tail itself stays and joins the next connection's first text.
  void end_connection();

  // Bytes of the unterminated tail held for the next chunk.
  std::size_t pending() const { return tail_.size(); }

 private:
  std::size_t max_line_bytes_;
  std::string tail_;
  bool discarding_ = false;  // inside a dropped line, waiting for its "\n"
};

// Calls on_part with each part of the received bytes `datagram` between "\n"s, each decoded
// as valid UTF-8 as above; a datagram is complete in itself, so nothing is carried over.
void split_link_lines(std::string_view datagram,
                      const std::function<void(std::string_view)>& on_part);

}  // namespace kv3
