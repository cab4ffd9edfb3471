#include "store/store_change_signal.h"

#include <algorithm>

namespace kv3 {

thread_local StoreChangeSignal* StoreChangeSignal::held_here_ = nullptr;
thread_local bool StoreChangeSignal::held_notice_ = false;

StoreChangeSignal::Id StoreChangeSignal::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const Id id = next_id_++;
  listeners_.emplace_back(id, std::move(listener));
  // A notice may be pending from before anyone listened; the newcomer reads the store
  // first anyway and must hear of what changes after that.
  pending_.store(false);
  has_listeners_.store(true);
  return id;
}

void StoreChangeSignal::unsubscribe(Id id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
  has_listeners_.store(!listeners_.empty());
}

void StoreChangeSignal::call_listeners() noexcept {
  std::lock_guard lock(mutex_);
  for (const auto& [id, listener] : listeners_) {
    try {
      listener();
    } catch (...) {
      // A listener that fails must not take the store's writer with it.
    }
  }
}

}  // namespace kv3
