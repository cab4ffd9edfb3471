#include "core/expedition_channels.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/number_format.h"
#include "core/number_parse.h"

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

const ChannelInfo* find_info(const Published& published, ChannelNumber channel) {
  const auto found = published.info.find(channel);
  return found == published.info.end() ? nullptr : &found->second;
}

// The whole number of times y fits into x, consistent with fmod (x, y >= 0).
double floor_quotient(double x, double y) { return (x - std::fmod(x, y)) / y; }

std::string two_digits(int n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

std::optional<std::string> color_for_code(std::string_view upper_code) {
  if (upper_code == "R") return "red";
  if (upper_code == "G") return "green";
  if (upper_code == "Y") return "yellow";
  return std::nullopt;
}

std::optional<std::string> format_time(double decimal_days) {
  if (!std::isfinite(decimal_days)) return std::nullopt;
  const bool negative = decimal_days < 0;
  const double s = std::fabs(decimal_days) * 24 * 60 * 60;
  // A seconds count that does not fit a signed 64-bit integer (infinite after the
  // multiplication, too) is no duration: handled like a value that is not finite.
  if (!(s < TIME_SECONDS_LIMIT)) return std::nullopt;
  const double days = floor_quotient(s, 86400);
  // Below 24, 60 and 60 for every seconds count under the limit: these always fit an int.
  const int hours = static_cast<int>(floor_quotient(std::fmod(s, 86400), 3600));
  const int minutes = static_cast<int>(floor_quotient(std::fmod(s, 3600), 60));
  const int seconds = static_cast<int>(std::trunc(std::fmod(s, 60)));
  std::string text = negative ? "-" : "";
  // The day count is written from the double itself, so a huge one cannot overflow an int.
  if (days > 0) return text + format_fixed(days, 0) + "d" + two_digits(hours);
  if (hours > 0) return text + std::to_string(hours) + "h" + two_digits(minutes);
  return text + std::to_string(minutes) + "m" + two_digits(seconds);
}

bool is_user_channel(ChannelNumber channel) {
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

double nm_to_metres(double nm) { return nm * METRES_PER_NAUTICAL_MILE; }

double nm_to_boatlengths(double nm, double boatlength_m) {
  const double metres = nm * METRES_PER_NAUTICAL_MILE;
  return boatlength_m > 0 ? metres / boatlength_m : metres;
}

ChannelCatalogue::ChannelCatalogue() : ChannelCatalogue(CatalogueContent{}) {}

ChannelCatalogue::ChannelCatalogue(CatalogueContent content)
    : published_(publish(std::move(content))) {}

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
    if (names.size() >= MAX_CHANNELS) return false;
    names.emplace(channel, name);
  } else {
    found->second = name;
  }
  published_->info[channel].name = name;
  return true;
}

std::optional<int> ChannelCatalogue::get_default_precision(ChannelNumber channel) const {
  return lookup_channel(channel).default_precision;
}

std::optional<std::string> ChannelCatalogue::lookup_channel_name(ChannelNumber channel) const {
  return read([channel](const Published& published) -> std::optional<std::string> {
    const ChannelInfo* info = find_info(published, channel);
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
    return info ? *info : ChannelInfo{};
  });
}

void ChannelCatalogue::replace(CatalogueContent content) {
  std::unique_ptr<Published> published = publish(std::move(content));
  {
    std::lock_guard guard(mutex_);
    published_.swap(published);
  }
  // The old catalogue is freed here, outside the guard.
}

CatalogueContent ChannelCatalogue::snapshot() const {
  return read([](const Published& published) { return published.content; });
}

}  // namespace kv3
