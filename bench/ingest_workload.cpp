/*
 * Builds the input of the ingest benchmarks: a catalogue, a stream of sentences for its channels,
 * and a store setup. The channel table drives the stream, each entry giving one random value per
 * sentence, printed with that channel's decimals and framed with its checksum. The catalogue is
 * filled separately, but the two must agree on channel numbers, so a channel added to the stream
 * needs a name there too. The sentences depend only on the requested count, as no state is kept
 * between calls apart from the constant table.
 */
#include "ingest_workload.h"

#include <cstdio>
#include <random>

namespace kv3::bench {
namespace {

// One channel of the generated stream: its value range and how many decimals Expedition
// writes for it.
struct StreamChannel {
  ChannelNumber number;
  double low;
  double high;
  // Digits after the point as sent, which can exceed the catalogue's default precision: channel 48
  // is sent with 7 and has a default of 2.
  int decimals;
};

// The channels of a real log, in the order Expedition sends them, plus the start-line,
// time, depth, variation, User and Alt channels a race adds.
const std::vector<StreamChannel>& stream_channels() {
  // Built on the first call and shared by reference afterwards, so the loop over it for each
  // sentence copies nothing.
  static const std::vector<StreamChannel> channels = {
      {0, 44861.0, 44862.0, 6},   {1, 0.0, 12.0, 3},        {2, -180.0, 180.0, 1},
      {3, 0.0, 25.0, 2},          {4, -180.0, 180.0, 1},    {5, 0.0, 25.0, 2},
      {6, 0.0, 360.0, 1},         {10, -5.0, 5.0, 2},       {11, 0.0, 360.0, 1},
      {12, 0.0, 3.0, 2},          {13, 0.0, 360.0, 1},      {14, 10.0, 30.0, 2},
      {15, 10.0, 25.0, 2},        {16, 990.0, 1030.0, 3},   {17, 2.0, 40.0, 2},
      {18, -30.0, 30.0, 2},       {19, -3.0, 3.0, 2},       {20, -20.0, 20.0, 2},
      {32, -5.0, 5.0, 2},         {39, 1.0, 2.0, 1},        {41, 0.5, 2.0, 2},
      {43, 4.0, 14.0, 1},         {45, 0.0, 20.0, 2},       {46, 0.0, 1.0, 2},
      {47, 1.0, 4.0, 2},          {48, -37.0, -36.0, 7},    {49, 174.0, 175.0, 7},
      {50, 0.0, 360.0, 1},        {51, 0.0, 12.0, 3},       {84, -0.5, 0.5, 4},
      {85, 0.0, 0.01, 6},         {86, -0.5, 0.5, 4},       {93, 19.0, 21.0, 1},
      {146, 44861.0, 44862.0, 6}, {147, 0.0, 360.0, 1},     {148, 0.0, 360.0, 1},
      {161, -37.0, -36.0, 7},     {162, 174.0, 175.0, 7},   {167, 1.0, 3.0, 2},
      {172, 0.0, 100.0, 1},       {204, -0.01, 0.01, 6},    {205, -0.01, 0.01, 6},
      {206, -0.002, 0.002, 6},    {207, -0.2, 0.2, 4},      {256, 0.0, 0.0001, 6},
      {258, -180.0, 180.0, 1},    {259, 0.0, 25.0, 2},      {277, -1.0, 1.0, 2},
      {278, -1.0, 1.0, 2},        {351, 2.0, 40.0, 2},
  };
  return channels;
}

std::string format_fixed(double value, int decimals) {
  char buffer[64];
  // Rounds to the given decimals, so a draw just below the upper bound can print as the bound
  // itself. The longest value in the table, such as 44861.123456, takes 12 characters, well inside
  // the buffer. The decimal point follows the C locale; a comma there would split the value into
  // two fields.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

CatalogueContent full_catalogue() {
  CatalogueContent c;
  const char* common[][2] = {
      {"0", "Utc"},       {"1", "BSP"},        {"2", "AWA"},       {"3", "AWS"},
      {"4", "TWA"},       {"5", "TWS"},        {"6", "TWD"},       {"10", "Leeway"},
      {"11", "Set"},      {"12", "Drift"},     {"13", "HDG"},      {"14", "AirTemp"},
      {"15", "SeaTemp"},  {"16", "Baro"},      {"17", "Depth (m)"}, {"18", "Heel"},
      {"19", "Trim"},     {"20", "Rudder"},    {"32", "ROT"},      {"39", "GpQual"},
      {"41", "PDOP"},     {"43", "GpsNum"},    {"45", "Altitude"}, {"46", "GeoSep"},
      {"47", "GpsMode"},  {"48", "Lat"},       {"49", "Lon"},      {"50", "COG"},
      {"51", "SOG"},      {"84", "DistToLn m"}, {"85", "RchTmToLn"}, {"86", "RchDtToLn m"},
      {"93", "MagVar"},   {"146", "GPS time"}, {"147", "TWD+90"},  {"148", "TWD-90"},
      {"161", "Mk Lat"},  {"162", "Mk Lon"},   {"167", "HPE"},     {"204", "TmToGun"},
      {"205", "TmToLn"},  {"206", "Burn"},     {"207", "BelowLn m"}, {"256", "GPS tOffset"},
      {"258", "MWA"},     {"259", "MWS"},      {"277", "TrimRate"}, {"278", "HeelRate"},
      {"351", "DepthAft (m)"},
  };
  // The keys are text so that one array holds both columns; std::stoll throws on a key that is not
  // a number.
  for (const auto& [number, name] : common) c.names[std::stoll(number)] = name;
  // Channel 117 becomes "Alt 1" and 126 "Alt 10".
  for (ChannelNumber n = 117; n <= 126; ++n) c.names[n] = "Alt " + std::to_string(n - 116);
  // Counts from zero, unlike the Alt names: 172 becomes "User 0" and 203 "User 31".
  for (ChannelNumber n = 172; n <= 203; ++n) c.names[n] = "User " + std::to_string(n - 172);
  // Must run last, since it fills only the gaps: 7 becomes "Ch7" while 6 stays "TWD". The result
  // is 400 names, which also covers 208 and 273, used in the kinds below but named nowhere else.
  for (ChannelNumber n = 0; n < 400; ++n) {
    if (!c.names.count(n)) c.names[n] = "Ch" + std::to_string(n);
  }
  c.time_channels = {85, 204, 205, 206, 273};
  c.metres_channels = {84, 86, 207, 208};
  c.bearing_channels = {6, 11, 13, 50, 147, 148};
  c.colors = {{2, "red"}, {4, "green"}, {18, "yellow"}, {206, "red"}};
  c.default_precision = {{1, 2}, {3, 1}, {5, 1}, {10, 1}, {12, 2}, {14, 1}, {15, 1},
                         {16, 0}, {17, 1}, {19, 1}, {20, 0}, {48, 2}, {49, 2}, {51, 2},
                         {93, 1}, {161, 2}, {162, 2}, {258, 0}, {259, 1}, {351, 1}};
  return c;
}

// Sentences of the stream, with an Alt pair in every tenth and "*" plus checksum, as on
// the wire. Returns them and the number of pairs they hold together.
std::vector<std::string> make_sentences(std::size_t count, std::size_t& pairs) {
  // The fixed seed repeats the same values on every run, so timings of two runs compare like with
  // like.
  std::mt19937 random(20221027);
  std::vector<std::string> sentences;
  // Overwrites whatever the caller passed in. With 50 table entries, 10 sentences give 501 pairs:
  // 500 values and one Alt.
  pairs = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The leading field of the sentence, not a channel number, so it is not counted as a pair.
    std::string body = "0";
    for (const StreamChannel& ch : stream_channels()) {
      std::uniform_real_distribution<double> value(ch.low, ch.high);
      body += "," + std::to_string(ch.number) + "," + format_fixed(value(random), ch.decimals);
      ++pairs;
    }
    // Starts with the first sentence, so even a count of 1 includes an Alt pair. Its value is
    // constant and draws nothing from the generator.
    if (i % 10 == 0) {
      body += ",117,1";
      ++pairs;
    }
    // The checksum covers the body alone, without the "#" and "*" around it. No line ending is
    // added.
    sentences.push_back("#" + body + "*" + calculate_checksum(body));
  }
  return sentences;
}

void configure_like_a_race(ExpeditionDataStore& store) {
  store.set_boatlength_settings(true, 12.0);
  store.set_bearing_settings(true, false, 0.0);
  store.set_depth_settings(true);
  // None of these three channels has a default precision in full_catalogue.
  store.set_all_channel_precisions({{2, 0}, {4, 0}, {13, 0}});
}

}  // namespace kv3::bench
