/*
 * Keeps the latest model and hands out the same entry until the version of the store or the
 * catalogue moves. Rebuilding and numbering happen under one mutex, so revisions follow the order
 * of the entries. An entry's JSON is made at the first request for it and then shared.
 */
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
  // Called for its effect: the text is filled in the same single step as the document.
  full();
  return full_text_;
}

ModelCache::ModelCache(const ExpeditionDataStore& store, const ChannelCatalogue& catalogue,
                       std::string self_urn)
    : store_(store), catalogue_(catalogue), self_urn_(std::move(self_urn)) {}

std::shared_ptr<const ModelCache::Entry> ModelCache::current() {
  // Both read before the copies: the copies are at least this new.
  const std::uint64_t version = store_.version();
  const std::uint64_t catalogue_version = catalogue_.version();
  std::lock_guard guard(mutex_);
  if (entry_ && entry_->version == version && entry_->catalogue_version == catalogue_version) {
    return entry_;
  }
  if (!catalogue_index_ || catalogue_version_ != catalogue_version) {
    catalogue_index_.emplace(catalogue_.snapshot());
    catalogue_version_ = catalogue_version;
  }
  auto entry = std::make_shared<Entry>();
  entry->version = version;
  entry->catalogue_version = catalogue_version;
  entry->self_urn = self_urn_;
  entry->model = build_model(store_.get_all_channels(), *catalogue_index_, store_.get_magvar_in_use());
  // Must come before entry_ is replaced, as unchanged leaves take their revisions from the old
  // model.
  entry->model.number_revisions(entry_ ? &entry_->model : nullptr, revisions_);
  entry_ = std::move(entry);
  return entry_;
}

}  // namespace kv3::signalk
