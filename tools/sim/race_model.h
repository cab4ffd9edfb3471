#pragma once
// A generated race for the simulator: instruments, wind, depth and magnetic variation that
// vary smoothly, a repeating start sequence (TmToGun counting down, DistToLn, TmToLn, Burn),
// Alt channel mappings and User channel values. Pure functions of the time since the
// simulation began, so any thread may use a const model.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sentence_format.h"

namespace kv3::sim {

struct RaceSettings {
  std::string boat_id = "0";
  double sequence_secs = 300.0;   // length of the countdown to the gun
  double after_gun_secs = 120.0;  // racing after the gun before the next sequence begins
  // Alt channel -> channel it shows (Expedition sends the mapped number as the value).
  std::vector<std::pair<std::int64_t, std::int64_t>> alt_mappings = {
      {117, 1}, {118, 5}, {119, 84}, {120, 206}};
  // User channels that carry values: target speed, percent of target, VMG, then a slow wave.
  std::vector<std::int64_t> user_channels = {172, 173, 174};
};

// Channel numbers the model fills (Expedition's own numbers).
namespace channel {
inline constexpr std::int64_t BSP = 1, AWA = 2, AWS = 3, TWA = 4, TWS = 5, TWD = 6, HDG = 13,
                              SEA_TEMP = 15, BARO = 16, DEPTH = 17, HEEL = 18, COG = 50,
                              SOG = 51, DIST_TO_LINE = 84, MAGVAR = 93, TIME_TO_GUN = 204,
                              TIME_TO_LINE = 205, BURN = 206, DEPTH_AFT = 351;
}

class RaceModel {
 public:
  explicit RaceModel(RaceSettings settings = {});

  const RaceSettings& settings() const { return settings_; }

  // Boat and wind: BSP, AWA, AWS, TWA, TWS, TWD, HDG, Heel, COG, SOG.
  std::vector<ChannelValue> instruments(double t) const;
  // Depth (17 and 351, metres), magnetic variation (93), sea temperature, pressure.
  std::vector<ChannelValue> environment(double t) const;
  // TmToGun, TmToLn, Burn (decimal days) and DistToLn (nautical miles).
  std::vector<ChannelValue> start_line(double t) const;
  std::vector<ChannelValue> user_values(double t) const;
  std::vector<ChannelValue> alt_pairs() const;

  // Seconds to the gun at time t (negative after it); the sequence repeats.
  double seconds_to_gun(double t) const;

  // The sentences of one tick that ends at time t, the previous tick having ended at
  // t_prev (t_prev < 0 for the first tick): the instruments every tick, the environment,
  // start line and User channels when a whole second is crossed, the Alt mappings when a
  // multiple of 5 seconds is crossed.
  std::vector<std::string> sentences_for_tick(double t_prev, double t) const;

 private:
  RaceSettings settings_;
};

}  // namespace kv3::sim
