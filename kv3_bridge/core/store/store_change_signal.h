#pragma once
// Tells listeners that the channel store has changed, without slowing the store's writers:
// a writer pays two relaxed loads while a notice is already pending. Writers call notify()
// on their own thread after releasing the store's lock; listeners subscribe from any
// thread. Listeners run on the writer's thread, one at a time, under this signal's own
// mutex (never under the store's lock), and must return at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace kv3 {

class StoreChangeSignal {
 public:
  using Listener = std::function<void()>;
  using Id = std::uint64_t;

  // The listener is told of the next change (and of no later one until rearm()).
  Id subscribe(Listener listener);
  // Once this returns the listener is not running and will never run again.
  void unsubscribe(Id id);
  // A listener calls this before it reads the store: any change after it is told again.
  // After a notice, no further notice comes until someone rearms, so a burst of updates
  // costs one call per read.
  void rearm() noexcept { pending_.store(false); }

  // The store has changed: called by the writer once the store's lock is released.
  void notify() noexcept {
    if (!has_listeners_.load(std::memory_order_relaxed)) return;
    if (pending_.load(std::memory_order_relaxed) || pending_.exchange(true)) return;
    call_listeners();
  }

 private:
  void call_listeners() noexcept;

  std::atomic<bool> has_listeners_{false};
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  std::vector<std::pair<Id, Listener>> listeners_;
  Id next_id_ = 1;
};

// Calls notify() when it goes: declared before the store's lock guard, it outlives the
// guard, so listeners run after the lock is released.
class StoreChangeNotice {
 public:
  explicit StoreChangeNotice(StoreChangeSignal& signal) : signal_(signal) {}
  ~StoreChangeNotice() { signal_.notify(); }
  StoreChangeNotice(const StoreChangeNotice&) = delete;
  StoreChangeNotice& operator=(const StoreChangeNotice&) = delete;

 private:
  StoreChangeSignal& signal_;
};

}  // namespace kv3
