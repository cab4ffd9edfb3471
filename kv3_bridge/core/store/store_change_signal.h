#pragma once
// Tells listeners that the channel store has changed, without slowing the store's writers:
// a writer pays two relaxed loads while a notice is already pending. Writers call notify()
// on their own thread after releasing the store's lock; listeners subscribe from any
// thread. Listeners run on the writer's thread, one at a time, under this signal's own
// mutex (never under the store's lock), and must never block: they may read the store and
// hand work on, as the Signal K hub does with a round of deltas at race pace.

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
    if (held_here_ == this) {  // within a StoreChangeBatch of this thread: told at its end
      held_notice_ = true;
      return;
    }
    if (pending_.load(std::memory_order_relaxed) || pending_.exchange(true)) return;
    call_listeners();
  }

 private:
  friend class StoreChangeBatch;
  void call_listeners() noexcept;

  // The signal whose notices this thread holds (StoreChangeBatch), and whether one came.
  static thread_local StoreChangeSignal* held_here_;
  static thread_local bool held_notice_;

  std::atomic<bool> has_listeners_{false};
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  std::vector<std::pair<Id, Listener>> listeners_;
  Id next_id_ = 1;
};

// Holds the signal's notices on this thread while it lives, and gives one at its end if any
// came: a writer that stores many records in one go (the channels of one sentence) wakes
// the listeners once, with the whole of it, instead of once per record. Nested or second
// batches on the same thread are plain pass-throughs.
class StoreChangeBatch {
 public:
  explicit StoreChangeBatch(StoreChangeSignal& signal) noexcept
      : signal_(StoreChangeSignal::held_here_ ? nullptr : &signal) {
    if (signal_) {
      StoreChangeSignal::held_here_ = signal_;
      StoreChangeSignal::held_notice_ = false;
    }
  }
  ~StoreChangeBatch() {
    if (!signal_) return;
    StoreChangeSignal::held_here_ = nullptr;
    if (StoreChangeSignal::held_notice_) signal_->notify();
  }
  StoreChangeBatch(const StoreChangeBatch&) = delete;
  StoreChangeBatch& operator=(const StoreChangeBatch&) = delete;

 private:
  StoreChangeSignal* signal_;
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
