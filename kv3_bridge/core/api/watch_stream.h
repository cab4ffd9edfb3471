#pragma once
// One open event stream of the watch object. The hub's thread appends events to it; the
// connection that serves it is told (ready callback) and takes the bytes. A small lock
// guards it, so both sides may be on any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv3 {

// Why a stream is over.
enum class StreamEnd {
  open,              // not over
  closed_by_reader,  // the connection went, or gave up the stream
  too_slow,          // the reader left more than the buffer's bound untaken
  hub_stopped,       // the server is stopping
};

class WatchStream {
 public:
  // Runs on the hub's thread (or the thread that stops the hub) whenever bytes are waiting
  // or the stream has ended; never under a lock of the hub or the stream. It should only
  // hand work to the connection's own thread. It may still run once just after close():
  // it must hold what it touches by a shared or weak pointer.
  using Ready = std::function<void()>;

  // `channels`: the names a custom watch object holds, or absent for the whole watch
  // object. `live` counts the hub's streams that have not ended.
  WatchStream(std::optional<std::vector<std::string>> channels, std::size_t max_buffered_bytes,
              Ready ready, std::shared_ptr<std::atomic<std::size_t>> live);

  // The connection's side. take() moves out the bytes waiting (empty when none).
  std::string take();
  // The connection is gone; nothing more is appended and the hub forgets the stream.
  void close() { end(StreamEnd::closed_by_reader); }
  StreamEnd end_reason() const;
  bool ended() const { return end_reason() != StreamEnd::open; }
  // Events handed to the connection by take() (keep-alive comments not counted).
  std::uint64_t events_taken() const;

  const std::optional<std::vector<std::string>>& channels() const { return channels_; }

  // The hub's side. False when the stream has ended, now (the bytes would pass the bound:
  // the waiting bytes are dropped and the stream ends as too slow) or before. The bound is
  // `max_buffered_bytes`, or EVENTS_BUFFERED of the largest event when that is more: a reader
  // that is merely slow on one large event is not too slow.
  bool append(std::string_view bytes, bool is_event);

  static constexpr std::size_t EVENTS_BUFFERED = 4;
  // Ends the stream for `why` (the first reason stays). True when this call ended it.
  bool end(StreamEnd why);
  void notify_ready() const;

 private:
  const std::optional<std::vector<std::string>> channels_;
  const std::size_t max_buffered_bytes_;
  const Ready ready_;
  const std::shared_ptr<std::atomic<std::size_t>> live_;

  mutable std::mutex mutex_;
  std::string buffer_;
  std::uint64_t events_in_buffer_ = 0;
  std::size_t largest_event_ = 0;
  std::uint64_t events_taken_ = 0;
  StreamEnd end_ = StreamEnd::open;
};

}  // namespace kv3
