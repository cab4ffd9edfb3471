#pragma once
// The current Signal K model, rebuilt only when the channel store has changed since the
// last build, and its full-model JSON, built once per model on first use. Shared by the
// REST routes (request threads) and the stream hub's thread; every call is synchronised,
// and what it hands out is read-only and stays valid while held.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "signalk/signalk_model.h"

namespace kv3::signalk {

class ModelCache {
 public:
  struct Entry {
    std::uint64_t version = 0;            // the store's version the model was built from
    std::uint64_t catalogue_version = 0;  // and the catalogue's
    Model model;
    // The full model and its text, made on first use.
    const Json& full() const;
    const std::string& full_text() const;

    std::string self_urn;

   private:
    mutable std::once_flag once_;
    mutable Json full_;
    mutable std::string full_text_;
  };

  ModelCache(const ExpeditionDataStore& store, const ChannelCatalogue& catalogue,
             std::string self_urn);

  // The model of the store and the catalogue as they are now (or newer).
  std::shared_ptr<const Entry> current();
  const std::string& self_urn() const { return self_urn_; }

 private:
  const ExpeditionDataStore& store_;
  const ChannelCatalogue& catalogue_;
  const std::string self_urn_;
  std::mutex mutex_;
  std::shared_ptr<const Entry> entry_;
  std::uint64_t catalogue_version_ = 0;
  std::optional<CatalogueIndex> catalogue_index_;  // of catalogue_version_
  std::uint64_t revisions_ = 0;
};

}  // namespace kv3::signalk
