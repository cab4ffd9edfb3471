#pragma once
// A thread that runs one callback at the earliest deadline it was given, for the bridge's
// deferred work (the "... N more" lines, a postponed name-request reset). Its own thread
// runs the callback; set() and the destructor may be called from any thread. The
// destructor stops and joins the thread: the callback is never running after it returns.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kv3 {

class DeadlineThread {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_deadline` runs on the thread, without the thread's lock held, once per deadline
  // reached (deadlines set before it runs are merged into the earliest).
  explicit DeadlineThread(std::function<void()> on_deadline);
  ~DeadlineThread();
  DeadlineThread(const DeadlineThread&) = delete;
  DeadlineThread& operator=(const DeadlineThread&) = delete;

  // Asks for a run at `when` (or earlier, if an earlier one is pending).
  void set(Clock::time_point when);

 private:
  void run();

  std::function<void()> on_deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Clock::time_point> deadline_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses exists
};

}  // namespace kv3
