/*
 * Passes bytes from a producer to a reader through one mutex-guarded buffer: append() fills it up
 * to a bound, take() empties it whole, and end() settles why it is over. Bytes still waiting can
 * be taken after an end, except a too_slow one.
 */
#include "api/watch_stream.h"

#include <algorithm>
#include <utility>

namespace kv3 {

WatchStream::WatchStream(std::optional<std::vector<std::string>> channels,
                         std::size_t max_buffered_bytes, Ready ready,
                         std::shared_ptr<std::atomic<std::size_t>> live)
    : channels_(std::move(channels)), max_buffered_bytes_(max_buffered_bytes),
      ready_(std::move(ready)), live_(std::move(live)) {}

std::string WatchStream::take() {
  std::lock_guard lock(mutex_);
  events_taken_ += std::exchange(events_in_buffer_, 0);
  return std::exchange(buffer_, std::string());
}

StreamEnd WatchStream::end_reason() const {
  std::lock_guard lock(mutex_);
  return end_;
}

std::uint64_t WatchStream::events_taken() const {
  std::lock_guard lock(mutex_);
  return events_taken_;
}

bool WatchStream::append(std::string_view bytes, bool is_event) {
  {
    std::lock_guard lock(mutex_);
    if (end_ != StreamEnd::open) return false;
    if (is_event) largest_event_ = std::max(largest_event_, bytes.size());
    // With a 1000-byte limit and 600-byte events the bound is 2400: four wait, a fifth ends the
    // stream.
    const std::size_t bound = std::max(max_buffered_bytes_, EVENTS_BUFFERED * largest_event_);
    if (buffer_.size() + bytes.size() <= bound) {
      buffer_.append(bytes);
      if (is_event) ++events_in_buffer_;
      return true;
    }
  }
  // Outside the block above, because end() locks the same non-recursive mutex. If another thread
  // ended the stream in between, its reason stays.
  end(StreamEnd::too_slow);
  return false;
}

bool WatchStream::end(StreamEnd why) {
  std::lock_guard lock(mutex_);
  if (end_ != StreamEnd::open || why == StreamEnd::open) return false;
  end_ = why;
  // What a reader too slow to take it left behind is not worth sending any more.
  if (why == StreamEnd::too_slow) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    events_in_buffer_ = 0;
  }
  // Reached once per stream, since later calls return early, so `live_` drops by exactly one.
  if (live_) live_->fetch_sub(1);
  return true;
}

void WatchStream::notify_ready() const {
  if (!ready_) return;
  try {
    ready_();
  } catch (...) {
    // The connection's hand-over failed; it learns of the bytes at its next take().
  }
}

}  // namespace kv3
