#include "signalk/signalk_mapping.h"

#include <algorithm>
#include <array>


namespace kv3::signalk {
namespace {

using C = Conversion;
constexpr Reference MAG = Reference::magnetic_or_true;

// Expedition's units as its Units panel has them: speeds kn, distances nm, depth m, angles
// degrees (bearings magnetic), temperatures degC, pressure mbar, times decimal days.
constexpr std::array<PathMapping, 29> table{{
    {1, "navigation.speedThroughWater", "", C::knots},
    {2, "environment.wind.angleApparent", "", C::signed_degrees},
    {3, "environment.wind.speedApparent", "", C::knots},
    {4, "environment.wind.angleTrueWater", "", C::signed_degrees},
    {5, "environment.wind.speedTrue", "", C::knots},
    {6, "environment.wind.directionMagnetic", "", C::direction, MAG,
     "environment.wind.directionTrue"},
    {10, "navigation.leewayAngle", "", C::signed_degrees},
    {11, "environment.current", "setMagnetic", C::direction, MAG, "environment.current",
     "setTrue"},
    {12, "environment.current", "drift", C::knots},
    {13, "navigation.headingMagnetic", "", C::direction, MAG, "navigation.headingTrue"},
    {14, "environment.outside.temperature", "", C::celsius},
    {15, "environment.water.temperature", "", C::celsius},
    {16, "environment.outside.pressure", "", C::millibar},
    {17, "environment.depth.belowTransducer", "", C::metres},
    {18, "navigation.attitude", "roll", C::signed_degrees},
    {19, "navigation.attitude", "pitch", C::signed_degrees},
    {20, "steering.rudderAngle", "", C::signed_degrees},
    {31, "performance.velocityMadeGood", "", C::knots},
    {48, "navigation.position", "latitude", C::degrees},
    {49, "navigation.position", "longitude", C::degrees},
    {50, "navigation.courseOverGroundMagnetic", "", C::direction, MAG,
     "navigation.courseOverGroundTrue"},
    {51, "navigation.speedOverGround", "", C::knots},
    {84, "navigation.racing.distanceStartline", "", C::nautical_miles},
    {93, "navigation.magneticVariation", "", C::signed_degrees},
    {95, "environment.wind.speedOverGround", "", C::knots},
    {168, "environment.outside.relativeHumidity", "", C::percent},
    {204, "navigation.racing.timeToStart", "", C::days},
    {237, "performance.targetAngle", "", C::signed_degrees},
    {238, "performance.targetSpeed", "", C::knots},
}};

// Channels without a Signal K path whose unit is known all the same.
struct VendorUnit {
  ChannelNumber channel;
  Conversion conversion;
};
constexpr std::array<VendorUnit, 20> vendor_units{{
    {7, C::signed_degrees},    // RudderFwd
    {8, C::knots},             // dTargBsp, boat speed less the target's
    {104, C::signed_degrees},  // dTargTwa
    {161, C::degrees},         // Mk Lat, decimal degrees as navigation.position has them
    {162, C::degrees},         // Mk Lon
    {163, C::degrees},         // Port lat (the start line's ends)
    {164, C::degrees},         // Port lon
    {165, C::degrees},         // Stbd lat
    {166, C::degrees},         // Stbd lon
    {252, C::metres},          // WvSigHt, m
    {253, C::seconds},         // WvSigPd, s
    {254, C::metres},          // WvMaxHt, m
    {255, C::seconds},         // WvMaxPd, s
    {257, C::metres},          // Heave, m
    {258, C::signed_degrees},  // MWA, the mast-head wind before Expedition's corrections
    {259, C::knots},           // MWS
    {351, C::metres},          // DepthAft, m
    {352, C::percent},         // Burn%
    {354, C::percent},         // GunBspTarg%
    {355, C::percent},         // GunBspPol%
}};

// Expedition's sail letters, as the store names their records.
constexpr std::array<SailText, 3> sails{{
    {"Sail", "A"},
    {"SailMark", "M"},
    {"SailNext", "N"},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::span<const PathMapping> mapping_table() { return table; }

const PathMapping* find_mapping(ChannelNumber channel) {
  const auto* row = std::find_if(table.begin(), table.end(),
                                 [channel](const PathMapping& m) { return m.channel == channel; });
  return row == table.end() ? nullptr : row;
}

std::span<const SailText> sail_texts() { return sails; }

const SailText* find_sail_text(std::string_view record_name) {
  const auto* row = std::find_if(sails.begin(), sails.end(), [record_name](const SailText& s) {
    return s.record == record_name;
  });
  return row == sails.end() ? nullptr : row;
}

Conversion vendor_conversion(ChannelNumber channel, bool is_time, bool is_metres,
                             bool is_bearing) {
  for (const auto& row : vendor_units) {
    if (row.channel == channel) return row.conversion;
  }
  if (is_time) return C::days;
  if (is_metres) return C::nautical_miles;
  if (is_bearing) return C::direction;
  return C::none;
}

std::string vendor_segment(std::string_view channel_name, ChannelNumber channel) {
  std::string_view name = channel_name;
  for (const std::string_view tail : {std::string_view(" (m)"), std::string_view(" m")}) {
    if (ends_with(name, tail) && name.size() > tail.size()) {
      name.remove_suffix(tail.size());
      break;
    }
  }
  std::string segment;
  for (const char c : name) {
    if (is_alnum(c)) {
      segment += c;
    } else if (c == '%') {
      segment += "Pct";
    } else if (c == '+') {
      segment += "Plus";
    } else if (c == '-') {
      segment += "Minus";
    }
  }
  if (segment.empty() || is_digit(segment.front())) {
    segment.insert(0, "channel" + (segment.empty() ? std::to_string(channel) : std::string()));
  }
  return segment;
}

}  // namespace kv3::signalk
