/*
 * Computes simulated readings directly from the time t, mostly as sine waves around a base value,
 * so the same t gives the same reading. Helpers produce the wind and boat motion, the members
 * combine them into channel lists, and sentences_for_tick() decides which lists are due and turns
 * each into a sentence. The model remembers nothing between calls, so the caller must pass the
 * previous tick's time as well.
 */
#include "race_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv3::sim {
namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
constexpr double TACK_PERIOD_SECS = 150.0;  // one board, then the other
constexpr double TACK_SECS = 12.0;          // time the heading takes to swing

double wave(double t, double period_secs, double phase = 0.0) {
  return std::sin(2.0 * std::numbers::pi * t / period_secs + phase);
}

// The result runs from -180 up to but not including 180: 190 becomes -170 and 180 becomes -180.
// fmod keeps the sign of its first argument, hence the correction by 360.
double wrap_180(double degrees) {
  double wrapped = std::fmod(degrees + 180.0, 360.0);
  if (wrapped < 0) wrapped += 360.0;
  return wrapped - 180.0;
}

double wrap_360(double degrees) {
  double wrapped = std::fmod(degrees, 360.0);
  return wrapped < 0 ? wrapped + 360.0 : wrapped;
}

double true_wind_direction(double t) { return wrap_360(225.0 + 12.0 * wave(t, 420.0) + 3.0 * wave(t, 37.0)); }
double true_wind_speed(double t) { return 12.0 + 2.0 * wave(t, 180.0) + 0.7 * wave(t, 17.0, 1.0); }
double boat_speed(double t) { return 6.5 + 1.2 * wave(t, 47.0) + 0.4 * wave(t, 13.3, 0.5); }
double target_speed(double t) { return 7.2 + 0.3 * wave(t, 180.0); }

// The true wind angle: +42 on starboard, -42 on port, swinging smoothly through the tack.
double true_wind_angle(double t) {
  // A full cycle is 300 s. The side swings from -1 to +1 in the first 12 s and holds; from 150 the
  // negated swing takes it back to -1, where the next cycle begins, so neither seam has a jump. At
  // t = 12 the angle is 42 plus the ripple.
  const double phase = std::fmod(t, 2.0 * TACK_PERIOD_SECS);
  const auto swing = [](double since_tack) {  // -1 .. +1 over TACK_SECS, smooth ends
    const double x = std::clamp(since_tack / TACK_SECS, 0.0, 1.0);
    return -std::cos(std::numbers::pi * x);
  };
  const double side = phase < TACK_PERIOD_SECS ? swing(phase) : -swing(phase - TACK_PERIOD_SECS);
  return 42.0 * side + 2.0 * wave(t, 23.0);
}

}  // namespace

RaceModel::RaceModel(RaceSettings settings) : settings_(std::move(settings)) {}

std::vector<ChannelValue> RaceModel::instruments(double t) const {
  const double tws = true_wind_speed(t);
  const double twd = true_wind_direction(t);
  const double twa = true_wind_angle(t);
  const double bsp = boat_speed(t);
  const double hdg = wrap_360(twd - twa);
  const double twa_rad = twa * std::numbers::pi / 180.0;
  // With tws 12, twa 42 and bsp 6.5, along is 15.4 and across 8.0: an apparent wind of 17.4 at
  // 27.5 degrees, further forward than the true wind.
  const double along = tws * std::cos(twa_rad) + bsp;  // apparent wind, boat frame
  const double across = tws * std::sin(twa_rad);
  const double aws = std::hypot(along, across);
  const double awa = std::atan2(across, along) * 180.0 / std::numbers::pi;
  // Heel has the opposite sign to the wind angle and fades to zero with it, so the change of sign
  // in a tack causes no jump.
  const double heel = (twa >= 0 ? -1.0 : 1.0) * (12.0 + 0.6 * (tws - 12.0)) *
                      std::min(1.0, std::abs(twa) / 40.0);
  return {{channel::BSP, bsp, 2},
          {channel::AWA, wrap_180(awa), 1},
          {channel::AWS, aws, 2},
          {channel::TWA, wrap_180(twa), 1},
          {channel::TWS, tws, 2},
          {channel::TWD, twd, 1},
          {channel::HDG, hdg, 1},
          {channel::HEEL, heel, 1},
          {channel::COG, wrap_360(hdg + 4.0 + 2.0 * wave(t, 60.0)), 1},
          {channel::SOG, bsp * 0.96 + 0.2 * wave(t, 300.0), 2}};
}

std::vector<ChannelValue> RaceModel::environment(double t) const {
  const double depth = 12.0 + 4.0 * wave(t, 600.0) + 0.3 * wave(t, 7.0);
  return {{channel::DEPTH, depth, 2},
          {channel::DEPTH_AFT, depth + 0.4, 2},
          {channel::MAGVAR, 19.5 + 0.05 * wave(t, 900.0), 2},
          {channel::SEA_TEMP, 18.7 + 0.1 * wave(t, 1200.0), 2},
          {channel::BARO, 1018.5 - 0.2 * wave(t, 3600.0), 3}};
}

// With the default 300 and 120 s, t = 0 gives 300, t = 419 gives -119 and t = 420 starts again at
// 300. A cycle of zero returns early because fmod by zero is NaN.
double RaceModel::seconds_to_gun(double t) const {
  const double cycle = settings_.sequence_secs + settings_.after_gun_secs;
  if (cycle <= 0) return 0.0;
  return settings_.sequence_secs - std::fmod(std::max(t, 0.0), cycle);
}

std::vector<ChannelValue> RaceModel::start_line(double t) const {
  const double to_gun = seconds_to_gun(t);
  // Far from the line early in the sequence, closing in to cross it near the gun.
  const double share = settings_.sequence_secs > 0 ? std::max(to_gun, 0.0) / settings_.sequence_secs : 0.0;
  const double distance_nm = std::max(0.0, 0.01 + 0.35 * share + 0.03 * wave(t, 41.0));
  // Nautical miles over knots give hours, so 3600 makes seconds. At t = 0 the distance is 0.36 and
  // the speed about 6.7: roughly 194 s to the line and 106 s to burn.
  const double to_line = distance_nm / std::max(boat_speed(t), 0.5) * 3600.0;
  return {{channel::TIME_TO_GUN, to_gun / SECONDS_PER_DAY, 7},
          {channel::TIME_TO_LINE, to_line / SECONDS_PER_DAY, 7},
          // Time to burn: positive while early, negative when late for the gun.
          {channel::BURN, (to_gun - to_line) / SECONDS_PER_DAY, 7},
          {channel::DIST_TO_LINE, distance_nm, 4}};
}

std::vector<ChannelValue> RaceModel::user_values(double t) const {
  std::vector<ChannelValue> values;
  const double target = target_speed(t);
  const double bsp = boat_speed(t);
  const double vmg = bsp * std::cos(std::abs(true_wind_angle(t)) * std::numbers::pi / 180.0);
  const double computed[] = {target, 100.0 * bsp / target, vmg};
  // Values go by position in user_channels, not by channel number. A fourth channel (i = 3) gets
  // the wave around 50 with a period of 81 s.
  for (std::size_t i = 0; i < settings_.user_channels.size(); ++i) {
    const double value = i < std::size(computed) ? computed[i] : 50.0 + 10.0 * wave(t, 60.0 + 7.0 * double(i));
    values.push_back({settings_.user_channels[i], value, 2});
  }
  return values;
}

std::vector<ChannelValue> RaceModel::alt_pairs() const {
  std::vector<ChannelValue> pairs;
  for (const auto& [alt, mapped] : settings_.alt_mappings)
    pairs.push_back({alt, double(mapped), 0});
  return pairs;
}

std::vector<std::string> RaceModel::sentences_for_tick(double t_prev, double t) const {
  // Going from 0.9 to 1.0 crosses a second, 1.0 to 1.1 does not. A tick that spans several seconds
  // still adds each sentence only once.
  const auto crossed = [&](double every) {
    return t_prev < 0 || std::floor(t / every) != std::floor(t_prev / every);
  };
  std::vector<std::string> sentences{data_sentence(settings_.boat_id, instruments(t))};
  if (crossed(1.0)) {
    sentences.push_back(data_sentence(settings_.boat_id, environment(t)));
    sentences.push_back(data_sentence(settings_.boat_id, start_line(t)));
    if (!settings_.user_channels.empty())
      sentences.push_back(data_sentence(settings_.boat_id, user_values(t)));
  }
  if (crossed(5.0) && !settings_.alt_mappings.empty())
    sentences.push_back(data_sentence(settings_.boat_id, alt_pairs()));
  return sentences;
}

}  // namespace kv3::sim
