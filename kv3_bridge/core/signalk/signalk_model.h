#pragma once
// The bridge's data as Signal K sees it: one leaf per Signal K path, built from a copy of
// the channel store and the catalogue through the mapping table. A built model is a value
// (shared read-only between threads); building one is a pure function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/expedition_channels.h"
#include "store/data_store.h"

namespace kv3::signalk {

using Json = nlohmann::ordered_json;

// The "$source" of every value the bridge sends.
inline constexpr std::string_view SOURCE_LABEL = "expedition";

// One path's current value.
struct Leaf {
  std::string path;          // "navigation.speedThroughWater"
  Json value;                // a number, a text (sail texts) or an object (navigation.position)
  double timestamp = 0.0;    // when the value arrived (the newest of an object's parts)
  std::string units;         // meta: Signal K's unit of the value, or empty
  std::string display_name;  // meta: the channel's name in the bridge
  std::string description;   // meta
  // Moves on whenever the value or its time stamp changes (numbered by the model cache);
  // a client that has seen revision N needs only the leaves above it.
  std::uint64_t revision = 0;
};

// The catalogue as the model needs it: its tables and the channel of each name.
struct CatalogueIndex {
  CatalogueIndex() = default;
  explicit CatalogueIndex(CatalogueContent content);
  CatalogueContent content;
  std::unordered_map<std::string, ChannelNumber> by_name;  // the lowest number of a name
};

// What the model is built from, each part copied under its own lock.
struct ModelInputs {
  ChannelSnapshot records;
  CatalogueContent catalogue;
  // The variation the store applies to bearings (degrees, east positive), when known.
  std::optional<double> variation;
};

class Model {
 public:
  Model() = default;
  // The leaves sorted by path; max_revision() the highest of theirs.
  explicit Model(std::vector<Leaf> leaves);

  // Sorted by path; every path once.
  const std::vector<Leaf>& leaves() const { return leaves_; }
  const Leaf* find(std::string_view path) const;
  std::uint64_t max_revision() const { return max_revision_; }
  // Names the list of paths: two models of the same layout have the same paths in the same
  // order, so what is worked out per path (which subscription rules it) holds for both.
  // 0 until numbered: then unknown, alike to no other.
  std::uint64_t layout() const { return layout_; }

  // Numbers the leaves: a leaf equal to `previous`'s of the same path (value, a text's
  // included, and time stamp) keeps its revision, any other takes the next of `counter`.
  // The layout is `previous`'s when the paths are the same, else the next of `counter`.
  void number_revisions(const Model* previous, std::uint64_t& counter);

 private:
  std::vector<Leaf> leaves_;
  std::uint64_t max_revision_ = 0;
  std::uint64_t layout_ = 0;
};

// Records the catalogue does not name (derived boat-length and feet records), the Alt
// records (copies of other channels) and values that are not finite are left out; the sail
// texts become text leaves "expedition.Sail" and so on (see sail_texts()). Bearings go to
// the magnetic path as received, or back from true by the variation the store applied; to
// the true path only when the variation is known.
Model build_model(const ModelInputs& inputs);
Model build_model(const ChannelSnapshot& records, const CatalogueIndex& catalogue,
                  const std::optional<double>& variation);

// The inputs as the store and the catalogue hold them now.
ModelInputs read_inputs(const ExpeditionDataStore& store, const ChannelCatalogue& catalogue);

}  // namespace kv3::signalk
