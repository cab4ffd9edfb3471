#pragma once
// The channel part of the watch API's bodies, built once per change of the store and shared
// by every request until the next one: many watches polling one store cost one snapshot and
// one write of the channels, not one each. Request threads, several at once; a small lock
// guards the current entry, and what it hands out is never changed afterwards.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/api_json_writer.h"
#include "store/data_store.h"

namespace kv3 {

class ChannelBodyCache {
 public:
  explicit ChannelBodyCache(const ExpeditionDataStore& store) : store_(store) {}

  // Each is at least as new as the store was when the call began.
  std::shared_ptr<const ChannelSnapshot> snapshot();
  // The members of the watch object's "channels" and their number.
  std::shared_ptr<const api_json::WatchBody> watch_members();
  // The whole channels object.
  std::shared_ptr<const std::string> channels_object();

 private:
  // What was built from one snapshot; the bodies only once they are asked for.
  struct Entry {
    std::uint64_t version;  // set when the entry is made
    std::shared_ptr<const ChannelSnapshot> snapshot;
    std::shared_ptr<const api_json::WatchBody> watch_members;
    std::shared_ptr<const std::string> channels_object;
  };
  // The entry for the store's current version, made anew when the store has changed since.
  Entry& current_locked();

  const ExpeditionDataStore& store_;
  std::mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace kv3
