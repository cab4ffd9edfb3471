/*
 * Channel facts are kept twice: as the loaded tables, which snapshot() copies out, and as one hash
 * map merged from them, which the lookups use. publish() builds the pair, replace() swaps in a new
 * pair, and set_channel_name() updates both halves in place. The mutex guards the pair, and
 * readers leave with copies. Each change also moves a version counter that can be read without the
 * mutex.
 */
#include "catalogue/expedition_channels.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "text/number_parse.h"

namespace kv3 {

// One catalogue as published: the tables as loaded and, built once from them, everything
// known of each channel for the per-update lookup (one hash look-up instead of six tree
// walks).
struct ChannelCatalogue::Published {
  CatalogueContent content;
  std::unordered_map<ChannelNumber, ChannelInfo> info;
};

namespace {

using Published = ChannelCatalogue::Published;

std::unique_ptr<Published> publish(CatalogueContent content) {
  auto published = std::make_unique<Published>();
  published->content = std::move(content);
  const CatalogueContent& c = published->content;
  auto& info = published->info;
  // Indexing creates a missing entry, so a channel listed in any one table gets a record, with the
  // facts from the other tables left at their defaults.
  for (const auto& [channel, name] : c.names) info[channel].name = name;
  for (const auto& [channel, color] : c.colors) info[channel].color = color;
  for (const auto& [channel, decimals] : c.default_precision) {
    info[channel].default_precision = decimals;
  }
  for (const ChannelNumber channel : c.time_channels) info[channel].is_time = true;
  for (const ChannelNumber channel : c.metres_channels) info[channel].is_metres = true;
  for (const ChannelNumber channel : c.bearing_channels) info[channel].is_bearing = true;
  return published;
}

// The pointer is good only while the guard is held: a rename can change the record and a replace()
// frees it.
const ChannelInfo* find_info(const Published& published, ChannelNumber channel) {
  const auto found = published.info.find(channel);
  return found == published.info.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::string> color_for_code(std::string_view upper_code) {
  if (upper_code == "R") return "red";
  if (upper_code == "G") return "green";
  if (upper_code == "Y") return "yellow";
  return std::nullopt;
}

bool is_user_channel(ChannelNumber channel) {
  // Both ends belong to the range: 172 to 203 is 32 channels.
  return channel >= USER_CHANNEL_START && channel <= USER_CHANNEL_END;
}

bool is_alt_channel(ChannelNumber channel) {
  return channel >= ALT_CHANNEL_START && channel <= ALT_CHANNEL_END;
}

bool is_depth_channel(ChannelNumber channel) {
  for (const ChannelNumber depth : DEPTH_CHANNELS) {
    if (channel == depth) return true;
  }
  return false;
}

// Delegates so that published_ points to a catalogue from the start; read() dereferences it
// without a null test.
ChannelCatalogue::ChannelCatalogue() : ChannelCatalogue(CatalogueContent{}) {}

ChannelCatalogue::ChannelCatalogue(CatalogueContent content)
    : published_(publish(std::move(content))) {}

// Defined here because unique_ptr needs the complete Published type to delete it, and the header
// only declares it.
ChannelCatalogue::~ChannelCatalogue() = default;

template <typename Read>
auto ChannelCatalogue::read(Read&& read) const {
  std::lock_guard guard(mutex_);
  return read(*published_);
}

bool ChannelCatalogue::is_time_channel(ChannelNumber channel) const {
  return read([channel](const Published& published) {
    const ChannelInfo* info = find_info(published, channel);
    return info != nullptr && info->is_time;
  });
}

bool ChannelCatalogue::is_metres_channel(ChannelNumber channel) const {
  return read([channel](const Published& published) {
    const ChannelInfo* info = find_info(published, channel);
    return info != nullptr && info->is_metres;
  });
}

bool ChannelCatalogue::is_bearing_channel(ChannelNumber channel) const {
  return read([channel](const Published& published) {
    const ChannelInfo* info = find_info(published, channel);
    return info != nullptr && info->is_bearing;
  });
}

std::string ChannelCatalogue::get_channel_name(std::string_view channel_id) const {
  if (const auto number = parse_whole_number(channel_id)) {
    // A number without a name falls through to the text as received, so its original spelling is
    // kept.
    if (auto name = lookup_channel_name(*number)) return std::move(*name);
  }
  return std::string(channel_id);
}

// In place, in constant time: a reply costs the same whatever the catalogue holds.
bool ChannelCatalogue::set_channel_name(ChannelNumber channel, const std::string& name) {
  std::lock_guard guard(mutex_);
  auto& names = published_->content.names;
  const auto found = names.find(channel);
  if (found == names.end()) {
    // The limit stops only additions: with 4096 names held, a channel that already has one can
    // still be renamed. Tables given to replace() are not checked against it.
    if (names.size() >= MAX_CHANNELS) return false;
    names.emplace(channel, name);
  } else {
    found->second = name;
  }
  // The lookups read this copy and snapshot() the other, so both must change under the same guard.
  // For a channel in no table this creates the record.
  published_->info[channel].name = name;
  // Counted after the change and before the guard is released, so a reader that sees the new count
  // and then takes a snapshot gets the new name.
  version_.fetch_add(1, std::memory_order_release);
  return true;
}

std::optional<int> ChannelCatalogue::get_default_precision(ChannelNumber channel) const {
  return lookup_channel(channel).default_precision;
}

std::optional<std::string> ChannelCatalogue::lookup_channel_name(ChannelNumber channel) const {
  return read([channel](const Published& published) -> std::optional<std::string> {
    const ChannelInfo* info = find_info(published, channel);
    // A record may exist without a name, for example for a channel listed only as a time channel;
    // the result is then empty too.
    return info ? info->name : std::nullopt;
  });
}

std::optional<std::string> ChannelCatalogue::lookup_channel_color(ChannelNumber channel) const {
  return read([channel](const Published& published) -> std::optional<std::string> {
    const ChannelInfo* info = find_info(published, channel);
    return info ? info->color : std::nullopt;
  });
}

ChannelInfo ChannelCatalogue::lookup_channel(ChannelNumber channel) const {
  return read([channel](const Published& published) {
    const ChannelInfo* info = find_info(published, channel);
    // An unknown channel gives a default record: no name, colour or precision, and every kind flag
    // false.
    return info ? *info : ChannelInfo{};
  });
}

void ChannelCatalogue::replace(CatalogueContent content) {
  // The costly merge is done before locking, so readers wait only for the pointer swap.
  std::unique_ptr<Published> published = publish(std::move(content));
  {
    std::lock_guard guard(mutex_);
    published_.swap(published);
    version_.fetch_add(1, std::memory_order_release);
  }
  // The old catalogue is freed here, outside the guard.
}

CatalogueContent ChannelCatalogue::snapshot() const {
  // Copies all six tables while holding the guard, so it costs far more than a single lookup.
  return read([](const Published& published) { return published.content; });
}

}  // namespace kv3
