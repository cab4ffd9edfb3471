/*
 * Turns a copy of the channel store's records into leaves, one per path. build_model() sends a
 * channel with a mapping row straight to the Builder and holds sail texts and vendor channels back
 * until the standard paths are taken. The Builder merges the parts of object values and hands its
 * leaves out in path order. Model::find() and number_revisions() both depend on that order, the
 * latter to compare a model with its predecessor in one pass.
 */
#include "signalk/signalk_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "signalk/signalk_mapping.h"
#include "text/utf8.h"

namespace kv3::signalk {
namespace {

// This ending on a record's display name is the one sign used here that the store has already
// turned the bearing to true.
constexpr std::string_view TRUE_SUFFIX = " \xC2\xB0T";  // the store's " °T"

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::optional<ChannelNumber> plain_number(const std::string& name) {
  // Nine digits at most keep the result under 1,000,000,000, which fits 32 bits.
  if (name.empty() || name.size() > 9) return std::nullopt;
  ChannelNumber number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::string describe(ChannelNumber channel, const std::string& name, std::string_view extra) {
  const std::string number = std::to_string(channel);
  std::string text;
  // 24 is the fixed text: 19 for "Expedition channel ", 2 for " (", 1 for ")" and 2 for ", ".
  text.reserve(24 + number.size() + name.size() + extra.size());
  text.append("Expedition channel ").append(number).append(" (").append(name).append(")");
  if (!extra.empty()) text.append(", ").append(extra);
  return text;
}

// Collects the leaves; object values (position, attitude, current) gather their parts.
class Builder {
 public:
  // A leaf of one number or text.
  void plain(std::string_view path, Json value, double time, std::string_view units,
             const std::string& name, std::string description) {
    // A second record on the same path replaces the value and meta, while slot() keeps the later
    // time stamp.
    Leaf& leaf = slot(path, time);
    leaf.value = std::move(value);
    leaf.units = std::string(units);
    leaf.display_name = name;
    leaf.description = std::move(description);
  }

  void member(std::string_view path, std::string_view member, double value, double time) {
    Leaf& leaf = slot(path, time);
    // A new leaf's value is null, so the first part makes the object and later parts join it.
    if (!leaf.value.is_object()) leaf.value = Json::object();
    leaf.value[std::string(member)] = value;
  }

  bool has(std::string_view path) const { return leaves_.find(path) != leaves_.end(); }

  std::vector<Leaf> finish() {
    std::vector<Leaf> out;
    out.reserve(leaves_.size());
    // The leaves are moved out, so the builder is spent afterwards. Attitude and current go out
    // even with a single part.
    for (auto& [path, leaf] : leaves_) {
      // A position is a pair: half of one says nothing.
      if (path == "navigation.position" &&
          (!leaf.value.contains("latitude") || !leaf.value.contains("longitude"))) {
        continue;
      }
      out.push_back(std::move(leaf));
    }
    return out;  // std::map: already sorted by path
  }

 private:
  Leaf& slot(std::string_view path, double time) {
    auto it = leaves_.find(path);  // the path's text made only for a new leaf
    const bool made = it == leaves_.end();
    if (made) it = leaves_.try_emplace(std::string(path)).first;
    Leaf& leaf = it->second;
    if (made) {
      leaf.path = it->first;
      leaf.timestamp = time;
      // Needs leaf.path, set just above. For a plain leaf it finds nothing, and plain() fills in
      // the meta.
      describe_object(leaf);
    }
    // Parts may come in any order: latitude at 100.0 and longitude at 100.4 give 100.4 either way.
    leaf.timestamp = std::max(leaf.timestamp, time);
    return leaf;
  }

  static void describe_object(Leaf& leaf) {
    static const std::map<std::string, std::pair<std::string, std::string>> objects = {
        {"navigation.position", {"Position", "Lat and Lon from Expedition"}},
        {"navigation.attitude", {"Attitude", "Heel (roll) and Trim (pitch) from Expedition"}},
        {"environment.current", {"Current", "Set and Drift from Expedition"}},
    };
    if (const auto it = objects.find(leaf.path); it != objects.end()) {
      leaf.display_name = it->second.first;
      leaf.description = it->second.second;
    }
  }

  // std::less<> lets find() take a string_view without building a string.
  std::map<std::string, Leaf, std::less<>> leaves_;
};

// Puts one record on its path, or a bearing on up to two. With a variation of 10, a magnetic 355
// also goes to the true path as 365, not wrapped before to_si(); a true 100 also goes to the
// magnetic path as 90. Without a variation only the path of the north it is held in gets a value.
void add_standard(Builder& builder, const PathMapping& row, const ChannelData& record,
                  const std::optional<double>& variation) {
  const double time = record.last_update;
  const auto put = [&](std::string_view path, std::string_view member, double value,
                       std::string_view north) {
    const double si = to_si(row.conversion, value);
    if (member.empty()) {
      builder.plain(path, si, time, si_units(row.conversion), record.name,
                    describe(row.channel, record.name, north));
    } else {
      builder.member(path, member, si, time);
    }
  };
  if (row.reference == Reference::none) return put(row.path, row.member, record.value, {});
  const bool held_true = ends_with(record.display_name, TRUE_SUFFIX);
  std::optional<double> magnetic = record.value;
  std::optional<double> true_bearing;
  if (held_true) {
    true_bearing = record.value;
    magnetic = variation ? std::optional<double>(record.value - *variation) : std::nullopt;
  } else if (variation) {
    true_bearing = record.value + *variation;
  }
  if (magnetic) put(row.path, row.member, *magnetic, "magnetic");
  if (true_bearing) put(row.true_path, row.true_member, *true_bearing, "true");
}

void add_vendor(Builder& builder, ChannelNumber channel, const ChannelData& record,
                const CatalogueContent& catalogue) {
  const bool is_bearing = catalogue.bearing_channels.count(channel) > 0;
  const Conversion conversion =
      vendor_conversion(channel, catalogue.time_channels.count(channel) > 0,
                        catalogue.metres_channels.count(channel) > 0, is_bearing);
  std::string path = std::string(VENDOR_BRANCH) + "." + vendor_segment(record.name, channel);
  // Channels are added in rising order, so if 300 and 310 both came out as "Foo", 300 would keep
  // "expedition.Foo" and 310 would get "expedition.Foo_310".
  if (builder.has(path)) path += "_" + std::to_string(channel);  // two names alike
  std::string_view north;
  // A vendor bearing is sent relative to the north the store holds it in; only the description
  // tells which.
  if (is_bearing) north = ends_with(record.display_name, TRUE_SUFFIX) ? "true" : "magnetic";
  builder.plain(path, to_si(conversion, record.value), record.last_update,
                si_units(conversion), record.name, describe(channel, record.name, north));
}

// The text as received: the link has made it UTF-8 already, and a record stored some other
// way is made so here, so that no writer of the model's JSON meets bytes it cannot write.
void add_sail(Builder& builder, const SailText& sail, const ChannelData& record) {
  std::string text = is_valid_utf8(record.display_value) ? record.display_value
                                                         : replace_invalid_utf8(record.display_value);
  std::string description = "Expedition sail text ";
  description.append(sail.letter).append(" (").append(sail.record).append(")");
  builder.plain(std::string(VENDOR_BRANCH) + "." + std::string(sail.record), std::move(text),
                record.last_update, {}, record.name, std::move(description));
}

}  // namespace

Model::Model(std::vector<Leaf> leaves) : leaves_(std::move(leaves)) {
  const auto by_path = [](const Leaf& a, const Leaf& b) { return a.path < b.path; };
  // The Builder's leaves arrive sorted and cost just this check.
  if (!std::is_sorted(leaves_.begin(), leaves_.end(), by_path)) {
    std::sort(leaves_.begin(), leaves_.end(), by_path);
  }
  for (const Leaf& leaf : leaves_) max_revision_ = std::max(max_revision_, leaf.revision);
}

const Leaf* Model::find(std::string_view path) const {
  const auto it = std::lower_bound(leaves_.begin(), leaves_.end(), path,
                                   [](const Leaf& leaf, std::string_view p) { return leaf.path < p; });
  // lower_bound() gives the first path not below the one sought, which may be a different one.
  return it != leaves_.end() && it->path == path ? &*it : nullptr;
}

CatalogueIndex::CatalogueIndex(CatalogueContent catalogue) : content(std::move(catalogue)) {
  // Reads the member, since the parameter has been moved from. try_emplace() keeps the first
  // number met for a name.
  for (const auto& [number, name] : content.names) by_name.try_emplace(name, number);
}

Model build_model(const ModelInputs& inputs) {
  return build_model(inputs.records, CatalogueIndex(inputs.catalogue), inputs.variation);
}

Model build_model(const ChannelSnapshot& records, const CatalogueIndex& catalogue,
                  const std::optional<double>& variation) {
  Builder builder;
  // Both lists point into `records`, which outlives them.
  std::vector<std::pair<ChannelNumber, const ChannelData*>> vendor;
  std::vector<std::pair<const SailText*, const ChannelData*>> sails;
  for (const ChannelData& record : records) {
    std::optional<ChannelNumber> channel;
    if (const auto it = catalogue.by_name.find(record.name); it != catalogue.by_name.end()) {
      channel = it->second;
    } else if (const SailText* sail = find_sail_text(record.name)) {
      sails.emplace_back(sail, &record);
      continue;
    } else {
      channel = plain_number(record.name);  // a number the catalogue has no name for
      // A record called "48" is dropped when channel 48 has a name, so it cannot compete with the
      // named record for a path.
      if (channel && catalogue.content.names.count(*channel)) channel.reset();
    }
    // JSON has no NaN or infinity. Sail texts have left the loop before this check.
    if (!channel || is_alt_channel(*channel) || !std::isfinite(record.value)) continue;
    if (const PathMapping* row = find_mapping(*channel)) {
      add_standard(builder, *row, record, variation);
    } else {
      vendor.emplace_back(*channel, &record);
    }
  }
  // The sail texts keep their paths: a channel whose name comes out alike gives way.
  for (const auto& [sail, record] : sails) add_sail(builder, *sail, *record);
  // After the standard paths, in channel order, so a clash of names always goes one way.
  std::sort(vendor.begin(), vendor.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [channel, record] : vendor) {
    add_vendor(builder, channel, *record, catalogue.content);
  }
  return Model(builder.finish());
}

// The same counter must be passed for successive models, so that numbers only rise. With the
// counter at 40 and one of three leaves changed, that leaf gets 41 and the others keep theirs.
void Model::number_revisions(const Model* previous, std::uint64_t& counter) {
  // Without a previous model both iterators are mere placeholders and are not dereferenced.
  auto before = previous ? previous->leaves_.begin() : leaves_.end();
  const auto end = previous ? previous->leaves_.end() : leaves_.end();
  std::size_t same_paths = 0;
  for (Leaf& leaf : leaves_) {  // both sorted by path: one walk
    while (previous && before != end && before->path < leaf.path) ++before;
    const bool same_path = previous && before != end && before->path == leaf.path;
    if (same_path) ++same_paths;
    // Units, display name and description are not compared: a change in them alone keeps the
    // revision.
    const bool same = same_path && before->timestamp == leaf.timestamp && before->value == leaf.value;
    leaf.revision = same ? before->revision : ++counter;
    max_revision_ = std::max(max_revision_, leaf.revision);
  }
  // A leaf that vanished may have held the highest revision. If it had 12 and the rest reach 9,
  // the maximum stays 12 and does not step back.
  if (previous) max_revision_ = std::max(max_revision_, previous->max_revision_);
  // Both sizes must match: with five paths before and four of them now, same_paths equals the new
  // size but not the old.
  const bool same_layout = previous && previous->layout_ != 0 &&
                           same_paths == leaves_.size() && same_paths == previous->leaves_.size();
  // Incremented before use, so a numbered layout differs from the 0 of an unnumbered one.
  layout_ = same_layout ? previous->layout_ : ++counter;
}

// Three separate copies: a change between them can make the variation newer than the records.
ModelInputs read_inputs(const ExpeditionDataStore& store, const ChannelCatalogue& catalogue) {
  ModelInputs inputs;
  inputs.records = store.get_all_channels();
  inputs.catalogue = catalogue.snapshot();
  inputs.variation = store.get_magvar_in_use();
  return inputs;
}

}  // namespace kv3::signalk
