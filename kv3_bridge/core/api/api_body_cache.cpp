#include "api/api_body_cache.h"

namespace kv3 {

ChannelBodyCache::Entry& ChannelBodyCache::current_locked() {
  // Read before the snapshot is taken: the snapshot is at least as new as the version it is
  // filed under, so a change that slips in between only makes the next request build again.
  const std::uint64_t version = store_.version();
  if (!entry_ || entry_->version != version) {
    entry_.emplace();
    entry_->version = version;
    entry_->snapshot = std::make_shared<const ChannelSnapshot>(store_.get_all_channels());
  }
  return *entry_;
}

std::shared_ptr<const ChannelSnapshot> ChannelBodyCache::snapshot() {
  std::lock_guard lock(mutex_);
  return current_locked().snapshot;
}

std::shared_ptr<const api_json::WatchBody> ChannelBodyCache::watch_members() {
  std::lock_guard lock(mutex_);
  Entry& entry = current_locked();
  if (!entry.watch_members) {
    entry.watch_members =
        std::make_shared<const api_json::WatchBody>(api_json::write_watch_members(*entry.snapshot));
  }
  return entry.watch_members;
}

std::shared_ptr<const std::string> ChannelBodyCache::channels_object() {
  std::lock_guard lock(mutex_);
  Entry& entry = current_locked();
  if (!entry.channels_object) {
    entry.channels_object =
        std::make_shared<const std::string>(api_json::write_channels_object(*entry.snapshot));
  }
  return entry.channels_object;
}

}  // namespace kv3
