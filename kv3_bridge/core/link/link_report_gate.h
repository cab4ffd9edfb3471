#pragma once
// Whether a link still reports its events ("INFO"/"ERROR"), and the promise that none is
// reported once stop() has returned. A report passes only while the gate is open; close()
// waits for a report passing at that moment on another thread (reports return quickly) and
// never for one on its own thread (a callback that stops its own link). No lock is held
// while a report runs. pass(): the link's thread; open(), close(), is_open(): any thread.

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kv3 {

class LinkReportGate {
 public:
  void open();
  // Closes the gate; returns once no report passes on another thread.
  void close();
  bool is_open() const { return open_.load(std::memory_order_acquire); }

  // Calls report() if the gate is open; false, without calling it, once closed.
  template <typename Report>
  bool pass(Report&& report) {
    if (!enter()) return false;
    const Leaving leaving{*this};
    report();
    return true;
  }

 private:
  struct Leaving {
    LinkReportGate& gate;
    ~Leaving() { gate.leave(); }
  };
  bool enter();
  void leave();

  std::mutex mutex_;
  std::condition_variable left_;
  std::atomic<bool> open_{false};
  int passing_ = 0;  // reports running now; guarded by mutex_
};

}  // namespace kv3
