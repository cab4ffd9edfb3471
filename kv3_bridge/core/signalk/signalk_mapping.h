#pragma once
// The one table from Expedition channel to Signal K path, with the conversion to Signal K's
// units, and the vendor branch for the channels Signal K has no path for. Pure data and
// functions: any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/expedition_channels.h"
#include "signalk/signalk_units.h"

namespace kv3::signalk {

// How a channel's value relates to north: bearings the store holds as received are
// magnetic, and true once the store has converted them.
enum class Reference { none, magnetic_or_true };

// One row. `member` names the channel's part of an object value (navigation.position's
// "latitude"); empty for a plain number. A magnetic_or_true row gives both paths (and
// members): the value goes to the magnetic one, and to the true one where the variation
// is known.
struct PathMapping {
  ChannelNumber channel;
  std::string_view path;
  std::string_view member;
  Conversion conversion;
  Reference reference = Reference::none;
  std::string_view true_path = {};
  std::string_view true_member = {};
};

// Every row, in channel order. Each path (and member) is one of Signal K's own, with the
// units si_units() gives for its conversion.
std::span<const PathMapping> mapping_table();
const PathMapping* find_mapping(ChannelNumber channel);

// The vendor branch: "expedition.{segment}" for every other channel.
inline constexpr std::string_view VENDOR_BRANCH = "expedition";

// A sail text of Expedition's data sentences: the sail letter and the store's record of
// its text ("A" is kept as "Sail"). Sent as a string leaf "expedition.{record}", the text
// as received ("" once Expedition clears it), with no units.
struct SailText {
  std::string_view record;  // "Sail", "SailMark", "SailNext"
  std::string_view letter;  // "A", "M", "N"
};
std::span<const SailText> sail_texts();
const SailText* find_sail_text(std::string_view record_name);

// How a channel Signal K has no path for is converted: by a row of the vendor table where
// its unit is known, otherwise by its kind in the catalogue (time: days -> s, metres:
// nm -> m, bearing: degrees -> rad), otherwise sent as received.
Conversion vendor_conversion(ChannelNumber channel, bool is_time, bool is_metres,
                             bool is_bearing);

// A channel's name as one path segment: letters and digits kept, "%" as "Pct", "+" as
// "Plus", "-" as "Minus", everything else dropped; the " m" and " (m)" the channel table
// adds to distances and depths dropped. A name with nothing left (or one that begins with
// a digit) becomes "channel{number}" (prefixed).
std::string vendor_segment(std::string_view channel_name, ChannelNumber channel);

}  // namespace kv3::signalk
