#pragma once
// The UDP requests waiting for the send thread: the receive thread puts, the send thread
// takes. close() (from stop) wakes every wait at once and refuses new commands until
// reopen(), so an idle send thread sleeps without waking up to look.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kv3 {

class LinkSendQueue {
 public:
  void put(std::string command);
  // The oldest command, waiting for one; nothing once closed.
  std::optional<std::string> take();
  // Waits `length`, or less once closed.
  void pause(std::chrono::milliseconds length);
  // Wakes every wait and forgets what is queued: those commands are never sent.
  void close();
  void reopen();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> commands_;
  bool closed_ = false;
};

}  // namespace kv3
