#include "signalk/signalk_model_cache.h"

#include <utility>

#include "signalk/signalk_documents.h"

namespace kv3::signalk {

const Json& ModelCache::Entry::full() const {
  std::call_once(once_, [this] {
    full_ = full_model(model, self_urn);
    full_text_ = dump(full_);
  });
  return full_;
}

const std::string& ModelCache::Entry::full_text() const {
  full();
  return full_text_;
}

ModelCache::ModelCache(const ExpeditionDataStore& store, const ChannelCatalogue& catalogue,
                       std::string self_urn)
    : store_(store), catalogue_(catalogue), self_urn_(std::move(self_urn)) {}

std::shared_ptr<const ModelCache::Entry> ModelCache::current() {
  const std::uint64_t version = store_.version();
  std::lock_guard guard(mutex_);
  if (entry_ && entry_->version == version) return entry_;
  auto entry = std::make_shared<Entry>();
  entry->version = version;  // read before the copy: the copy is at least this new
  entry->self_urn = self_urn_;
  entry->model = build_model(read_inputs(store_, catalogue_));
  entry_ = std::move(entry);
  return entry_;
}

}  // namespace kv3::signalk
