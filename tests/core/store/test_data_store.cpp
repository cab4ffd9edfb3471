// The live channel store: records, conversions, derived records, text, colours and status.
#include "store/data_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "store/value_format.h"

namespace {

using namespace kv3;

// NaN is unequal to itself, so the tests check such values through their text or a predicate, not
// with EXPECT_EQ on the number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The degree sign is written as its two UTF-8 bytes, which keeps it independent of the source
// file's encoding. The leading space belongs to the suffix, as the store appends it straight to
// the name.
const std::string kTrue = " \xC2\xB0T";

constexpr ChannelNumber kPlain = 900;  // not in the catalogue at all
constexpr ChannelNumber kTwd = 5, kHdg = 13, kDepth = 17, kDepth2 = 351, kMagvar = 93;
// What sets these apart comes from the catalogue below: kTime is listed as a time channel, kDist
// as a metres channel, and the others get names, colours or precisions. No list there marks the
// depth or variation channels.
constexpr ChannelNumber kDist = 48, kTime = 140, kBurn = 60, kGreen = 70, kPrecise = 71,
                        kAwaAvg = 72;

// Returns a fresh copy, so a test can alter it and pass it to replace() without touching other
// tests. Numbers left out matter too: 126 and 4242 have no name, and channels without a colour
// come out white.
CatalogueContent test_catalogue() {
  CatalogueContent c;
  c.names = {{kTwd, "TWD"},           {kHdg, "HDG"},         {kDepth, "Depth (m)"},
             {kDepth2, "Depth2"},     {kMagvar, "MagVar"},   {kDist, "Dist to Line m"},
             {kTime, "Time to Start"}, {kBurn, "BURN"},      {kGreen, "Green One"},
             {kPrecise, "Precise"},   {kAwaAvg, "AWA Avg"},  {117, "Alt 1"},
             {118, "Alt 2"},          {119, "Alt 3"}};
  c.colors = {{kGreen, "green"}, {kBurn, "yellow"}, {kDist, "red"}, {kDepth, "yellow"}};
  c.time_channels = {kTime};
  c.metres_channels = {kDist};
  c.bearing_channels = {kTwd, kHdg};
  // kAwaAvg has two decimals although its name contains "AWA", which by the name rule would give
  // none. That clash shows which rule wins.
  c.default_precision = {{kDepth, 1}, {kPrecise, 0}, {kAwaAvg, 2}};
  return c;
}

class Store : public ::testing::Test {
 protected:
  // The placeholder makes a comparison fail with readable text when the record is absent, where
  // dereferencing the empty optional would be undefined.
  std::string text_of(const std::string& name) {
    const auto record = store_.get_channel(name);
    return record ? record->display_value : "<none>";
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& record : store_.get_all_channels()) out.push_back(record.name);
    return out;
  }

  // The store's clock. The lambda given to the store reads it at each call, so assigning to it
  // moves time for everything that follows.
  double now_ = 1000.0;
  // Members are built in the order they are declared, so the catalogue must stand before the store
  // that is constructed with it. The store uses this very object: a later replace() changes how it
  // formats.
  ChannelCatalogue catalogue_{test_catalogue()};
  ExpeditionDataStore store_{catalogue_, [this] { return now_; }};
};

// Nothing received is told apart from a zero or an empty text: the boat id, the packet time and
// the age are absent, not "" or 0.
TEST_F(Store, NewStoreHoldsNothing) {
  const StatusRecord status = store_.get_status();
  EXPECT_EQ(status.boat_id, std::nullopt);
  EXPECT_EQ(status.channel_count, 0u);
  EXPECT_EQ(status.last_packet_time, std::nullopt);
  EXPECT_EQ(status.seconds_since_update, std::nullopt);
  EXPECT_FALSE(status.connected);
  EXPECT_TRUE(store_.get_all_channels().empty());
  EXPECT_EQ(store_.get_channel("TWD"), std::nullopt);
  EXPECT_EQ(store_.get_received_magvar(), std::nullopt);
  EXPECT_TRUE(store_.get_all_channel_precisions().empty());
}

TEST_F(Store, ConnectedForLessThanFiveSecondsAfterTheLastUpdate) {
  ASSERT_TRUE(store_.update_channel("Green One", 1.0, kGreen));
  now_ = 1004.9;
  StatusRecord status = store_.get_status();
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.last_packet_time, 1000.0);
  // 1004.9 has no exact binary form, so the difference needs a tolerance. The 5.0 further down is
  // exact, and at exactly 5.0 seconds the store no longer counts as connected.
  EXPECT_NEAR(*status.seconds_since_update, 4.9, 1e-9);
  now_ = 1005.0;
  status = store_.get_status();
  EXPECT_FALSE(status.connected);
  EXPECT_DOUBLE_EQ(*status.seconds_since_update, 5.0);
  EXPECT_EQ(status.channel_count, 1u);
}

TEST_F(Store, StatusCountsEveryKindAndKeepsTheBoatId) {
  store_.set_boat_id("");
  // An empty id that was set differs from one never set, which reads as nullopt.
  EXPECT_EQ(store_.get_status().boat_id, "");
  store_.set_boat_id("7");
  store_.set_depth_settings(true);
  store_.update_channel("Depth (m)", 10.0, kDepth);
  store_.update_channel_string("Sail", "J1");
  const StatusRecord status = store_.get_status();
  EXPECT_EQ(status.boat_id, "7");
  // Depth (m), the Depth (ft) derived from it, and Sail: derived and text records count like
  // received ones.
  EXPECT_EQ(status.channel_count, 3u);
}

TEST_F(Store, UpdateStoresACompleteRecord) {
  ASSERT_TRUE(store_.update_channel("Green One", 3.14159, kGreen));
  const auto record = store_.get_channel("Green One");
  ASSERT_TRUE(record);
  // The fields are name, value, text, time, colour and label. The value keeps every digit and only
  // the text is rounded.
  EXPECT_EQ(*record, (ChannelData{"Green One", 3.14159, "3.14", 1000.0, "green", "Green One"}));
  EXPECT_EQ(store_.get_status().last_packet_time, 1000.0);
}

TEST_F(Store, UnknownChannelIsStoredUnderTheGivenNameInWhite) {
  ASSERT_TRUE(store_.update_channel("999", 12.5, 999));
  EXPECT_EQ(*store_.get_channel("999"), (ChannelData{"999", 12.5, "12.5", 1000.0, "white", "999"}));
}

// A sentence's pair is stored under the catalogue's name of its number, or under the
// channel field as received: the name get_channel_name gives, with everything else the
// same as update_channel under that name.
TEST_F(Store, ANumberedUpdateTakesTheCatalogueNameOrTheFieldAsReceived) {
  ASSERT_TRUE(store_.update_numbered_channel("70", 3.14159, kGreen));
  EXPECT_EQ(*store_.get_channel("Green One"),
            (ChannelData{"Green One", 3.14159, "3.14", 1000.0, "green", "Green One"}));
  // The name is the field as received, leading zero included, so this record is held as "0900" and
  // not as "900".
  ASSERT_TRUE(store_.update_numbered_channel("0900", 12.5, kPlain));
  EXPECT_EQ(*store_.get_channel("0900"), (ChannelData{"0900", 12.5, "12.5", 1000.0, "white", "0900"}));
  EXPECT_EQ(catalogue_.get_channel_name("70"), "Green One");
  EXPECT_EQ(catalogue_.get_channel_name("0900"), "0900");
  store_.set_bearing_settings(true, true, 10.0);
  ASSERT_TRUE(store_.update_numbered_channel("13", 355.0, kHdg));
  // 355 + 10 wraps to 5. The suffix goes on the label only, and the record is still found as
  // "HDG".
  EXPECT_EQ(store_.get_channel("HDG")->display_name, "HDG" + kTrue);
  EXPECT_EQ(names(), (std::vector<std::string>{"Green One", "0900", "HDG"}));
}

// Every conversion the store makes (true bearings, boat lengths, feet, metres, precision,
// durations) is defined for every double: UBSan runs this in the sanitizer build. A value
// that cannot be shown is not stored; every other text is a number, "inf", "-inf" or "nan".
TEST_F(Store, EveryConversionIsDefinedForEveryDouble) {
  store_.set_boatlength_settings(true, 15.0);
  store_.set_bearing_settings(true, true, 10.0);
  store_.set_depth_settings(true);
  store_.set_all_channel_precisions({{kPlain, 2}});
  // Each Alt channel mirrors another kind of conversion, so the extreme values also pass through
  // the Alt refresh.
  store_.set_alt_mapping(117, kTime);
  store_.set_alt_mapping(118, kDepth);
  store_.set_alt_mapping(119, kTwd);
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const struct {
    const char* name;
    ChannelNumber channel;
  } channels[] = {{"Time to Start", kTime}, {"Dist to Line m", kDist}, {"TWD", kTwd},
                  {"Depth (m)", kDepth},     {"Precise", kPrecise},    {"AWA Avg", kAwaAvg},
                  {"900", kPlain},           {"BURN", kBurn},          {"Plain", 901}};
  // The last alternative is a duration: a number, one of d, h or m, then two digits, as in "3h00"
  // or "12d12".
  const std::regex shape("-?[0-9]+(\\.[0-9]+)?|-?inf|nan|-?[0-9]+[dhm][0-9][0-9]");
  // 9.3e18 lies just above the largest signed 64-bit integer, so casting it would be undefined.
  // 1e305 is finite but overflows when multiplied by 1852. 12.5 must stay last, because the checks
  // after the loop read the texts it leaves behind.
  for (const double value : {1e308, -1e308, max, -max, kInf, -kInf, kNaN, tiny, -tiny, 9.3e18,
                             -9.3e18, 1e305, 12.5}) {
    for (const auto& c : channels) {
      const bool stored = store_.update_channel(c.name, value, c.channel).stored;
      // A time value is in days, hence the 86400. The comparison is false for NaN, for the
      // infinities and for finite values whose product overflows, which are the values a time
      // channel must turn down.
      const bool showable = c.channel != kTime || std::fabs(value) * 86400 < TIME_SECONDS_LIMIT;
      EXPECT_EQ(stored, showable) << c.name << " " << value;
    }
    store_.update_all_alt_channels();
    for (const auto& record : store_.get_all_channels()) {
      EXPECT_TRUE(std::regex_match(record.display_value, shape))
          << record.name << " " << value << " -> " << record.display_value;
    }
  }
  // 12.5 days is 12 days and 12 hours.
  EXPECT_EQ(text_of("Time to Start"), "12d12");
  EXPECT_EQ(text_of("Alt 1"), text_of("Time to Start"));
}

// One peer sending ever new channel numbers once made a million records. New records of
// numbers the catalogue does not know are refused once the store holds MAX_STORE_RECORDS;
// the records held go on updating.
TEST_F(Store, HoldsAtMostItsLimitOfUnknownRecordsAndKeepsUpdatingThoseItHolds) {
  ASSERT_TRUE(store_.update_channel("Green One", 1.0, kGreen));
  ASSERT_TRUE(store_.update_channel("900", 1.0, kPlain));
  // The loop ends only when the store is full. The fatal check inside also stops it if a record is
  // refused too early, since the count would then stay where it is and the loop would not end.
  for (ChannelNumber n = 10000; store_.get_status().channel_count < MAX_STORE_RECORDS; ++n) {
    const UpdateResult result = store_.update_channel(std::to_string(n), 1.0, n);
    ASSERT_TRUE(result.stored && !result.refused);
  }
  // The clock moves on first; otherwise a refused update that still touched the packet time would
  // go unnoticed.
  now_ = 2000.0;
  const UpdateResult refused = store_.update_channel("99999", 5.0, 99999);
  EXPECT_FALSE(refused.stored);
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(store_.get_channel("99999"), std::nullopt);
  EXPECT_EQ(store_.get_status().last_packet_time, 1000.0);  // nothing was stored

  const UpdateResult held = store_.update_channel("Green One", 2.5, kGreen);
  EXPECT_TRUE(held.stored && !held.refused);
  EXPECT_EQ(text_of("Green One"), "2.50");
  EXPECT_TRUE(store_.update_channel("900", 3.0, kPlain).stored);  // an unknown one held
  store_.rename_channel("Green One", "Renamed");  // a move needs no new room
  EXPECT_EQ(text_of("Renamed"), "2.50");
  EXPECT_EQ(store_.get_all_channels().size(), MAX_STORE_RECORDS);
  EXPECT_EQ(store_.get_status().channel_count, MAX_STORE_RECORDS);
}

// After a flood of unknown numbers had filled the store, a catalogue channel first sent
// afterwards (AWA, say) was refused for the rest of the run. The cap is for the numbers
// the catalogue does not know: the catalogue's channels, their derived records, the Alt and
// User channels and the sail records are always stored.
TEST_F(Store, AFloodOfUnknownNumbersNeverLocksOutARealChannel) {
  // The settings and the mapping come before the flood, so the updates after it must create
  // derived and Alt records in a store that is already full.
  store_.set_depth_settings(true);
  store_.set_boatlength_settings(true, 15.0);
  store_.set_alt_mapping(117, kGreen);
  for (ChannelNumber n = 10000; store_.get_status().channel_count < MAX_STORE_RECORDS; ++n) {
    ASSERT_TRUE(store_.update_channel(std::to_string(n), 1.0, n).stored);
  }
  ASSERT_TRUE(store_.update_channel("99999", 1.0, 99999).refused);

  const UpdateResult green = store_.update_channel("Green One", 1.0, kGreen);
  EXPECT_TRUE(green.stored && !green.refused);
  const UpdateResult depth = store_.update_channel("Depth (m)", 10.0, kDepth);
  EXPECT_TRUE(depth.stored && !depth.refused);
  EXPECT_EQ(text_of("Depth (ft)"), "32.8");
  const UpdateResult dist = store_.update_channel("Dist to Line m", 0.01, kDist);
  EXPECT_TRUE(dist.stored && !dist.refused);
  // 0.01 x 1852 is 18.52 m, and divided by the length of 15 m that makes 1.23, shown as "1.2".
  EXPECT_EQ(text_of("Dist to Line BL"), "1.2");
  const UpdateResult user = store_.update_channel("User 0", 4.0, USER_CHANNEL_START);
  EXPECT_TRUE(user.stored && !user.refused);  // named by the catalogue or not
  EXPECT_TRUE(store_.update_channel("203", 4.0, USER_CHANNEL_END).stored);
  EXPECT_TRUE(store_.update_channel_string("Sail", "J1"));
  EXPECT_EQ(store_.update_all_alt_channels(), std::nullopt);
  EXPECT_EQ(text_of("Alt 1"), text_of("Green One"));

  // The nine are Green One, Depth (m), Depth (ft), Dist to Line m, Dist to Line BL, User 0, 203,
  // Sail and Alt 1. They go beyond the limit and leave no room for unknown numbers.
  EXPECT_EQ(store_.get_status().channel_count, MAX_STORE_RECORDS + 9);
  EXPECT_TRUE(store_.update_channel("99998", 1.0, 99998).refused);  // still capped
}

struct FormatCase {
  std::string name;
  ChannelNumber channel;
  double value;
  std::string expected;
};

// GoogleTest finds this function through the type's namespace and uses it to describe a failing
// case, so it must stay in the same namespace as FormatCase.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name << " #" << c.channel << " " << c.value << " -> " << c.expected;
}

class Formatting : public Store, public ::testing::WithParamInterface<FormatCase> {};

// The name given to update_channel is what the name rules read, while the number selects the
// catalogue's rules. A case can therefore set one against the other.
TEST_P(Formatting, DisplayText) {
  const auto& c = GetParam();
  ASSERT_TRUE(store_.update_channel(c.name, c.value, c.channel));
  EXPECT_EQ(text_of(c.name), c.expected);
}

// Zero is "0", below 10 there are two decimals, below 100 one, and from 100 none. The size is
// judged before rounding, so 99.96 becomes "100.0" and 9.996 becomes "10.00". Exact ties go to the
// even digit: 0.125 gives "0.12". A small negative keeps its sign as "-0.00", but NaN loses it.
INSTANTIATE_TEST_SUITE_P(
    ByMagnitude, Formatting,
    ::testing::Values(
        FormatCase{"Plain", kPlain, 0.0, "0"}, FormatCase{"Plain", kPlain, -0.0, "0"},
        FormatCase{"Plain", kPlain, 0.004, "0.00"}, FormatCase{"Plain", kPlain, -0.004, "-0.00"},
        FormatCase{"Plain", kPlain, 99.96, "100.0"}, FormatCase{"Plain", kPlain, 9.996, "10.00"},
        FormatCase{"Plain", kPlain, 123.4, "123"}, FormatCase{"Plain", kPlain, -123.6, "-124"},
        FormatCase{"Plain", kPlain, 100.0, "100"}, FormatCase{"Plain", kPlain, 10.0, "10.0"},
        FormatCase{"Plain", kPlain, -10.04, "-10.0"}, FormatCase{"Plain", kPlain, 0.125, "0.12"},
        FormatCase{"Plain", kPlain, 5.2, "5.20"}, FormatCase{"Plain", kPlain, kNaN, "nan"},
        FormatCase{"Plain", kPlain, -kNaN, "nan"}, FormatCase{"Plain", kPlain, kInf, "inf"},
        FormatCase{"Plain", kPlain, -kInf, "-inf"}));

// Parts of names are matched anywhere and in either case. One group gives whole numbers (AWA, TWD,
// HDG, Heel), the other one decimal (BSP, AWS, SOG, Trim), and the whole-number group wins when
// both occur, as in "BSP Heel". 2.5 goes to the even "2", while 15.35 gives "15.3" because its
// binary value lies slightly below the tie.
INSTANTIATE_TEST_SUITE_P(
    ByName, Formatting,
    ::testing::Values(
        FormatCase{"AWA", kPlain, 35.6, "36"}, FormatCase{"twa", kPlain, -140.5, "-140"},
        FormatCase{"Twd", kPlain, 2.5, "2"}, FormatCase{"BRG Mark", kPlain, 10.5, "10"},
        FormatCase{"Mark Bearing", kPlain, 0.4, "0"}, FormatCase{"HDG", kPlain, 359.6, "360"},
        FormatCase{"Heading", kPlain, 7.7, "8"}, FormatCase{"COG", kPlain, 1.49, "1"},
        FormatCase{"Polar %", kPlain, 98.5, "98"}, FormatCase{"Heel", kPlain, 5.55, "6"},
        FormatCase{"BSP", kPlain, 7.25, "7.2"}, FormatCase{"aws", kPlain, 15.35, "15.3"},
        FormatCase{"TWS", kPlain, 0.0, "0.0"},  // the name rule comes before the zero rule
        FormatCase{"SOG", kPlain, 123.45, "123.5"}, FormatCase{"Main Trim", kPlain, 1.25, "1.2"},
        FormatCase{"Xawax", kPlain, 12.5, "12"}, FormatCase{"BSP awa", kPlain, 7.6, "8"},
        FormatCase{"Target", kPlain, 7.25, "7.25"}, FormatCase{"BSP Heel", kPlain, 7.6, "8"},
        FormatCase{"xTWDx", kPlain, 7.6, "8"}, FormatCase{"AwS", kPlain, 7.25, "7.2"},
        FormatCase{"tRiMaran", kPlain, 7.25, "7.2"}, FormatCase{"sOg", kPlain, 7.25, "7.2"},
        FormatCase{"Ship Tw", kPlain, 7.25, "7.25"}, FormatCase{"aw", kPlain, 7.25, "7.25"},
        FormatCase{"HEADING", kPlain, 7.5, "8"}, FormatCase{"hee", kPlain, 7.25, "7.25"},
        FormatCase{"bspeed", kPlain, 7.25, "7.2"}, FormatCase{"Bearin", kPlain, 7.25, "7.25"}));

// A catalogue precision comes before both the name rule and the zero rule. 0.125 days is 3 hours,
// so "3h00". Metres are the value times 1852 without decimals: 0.01 gives 18.52 and "19", and
// -0.0002 gives -0.37 and "-0".
INSTANTIATE_TEST_SUITE_P(
    ByCatalogue, Formatting,
    ::testing::Values(
        FormatCase{"Precise", kPrecise, 3.6, "4"},            // default 0
        FormatCase{"AWA Avg", kAwaAvg, 35.678, "35.68"},      // default beats the name rule
        FormatCase{"Depth (m)", kDepth, 0.0, "0.0"},          // default beats the zero rule
        FormatCase{"Time to Start", kTime, -0.01, "-14m23"},
        FormatCase{"Time to Start", kTime, 0.125, "3h00"},
        FormatCase{"Dist to Line m", kDist, 0.01, "19"},
        FormatCase{"Dist to Line m", kDist, -0.0002, "-0"}));

TEST_F(Store, OverrideBeatsDefaultAndNameRules) {
  // Overrides go by number, not by name. kPrecise gets two decimals in place of its default of
  // none, and kPlain gets one where the name AWA would give none.
  store_.set_all_channel_precisions({{kPrecise, 2}, {kPlain, 1}});
  store_.update_channel("Precise", 3.14159, kPrecise);
  store_.update_channel("AWA", 35.66, kPlain);
  EXPECT_EQ(text_of("Precise"), "3.14");
  EXPECT_EQ(text_of("AWA"), "35.7");
}

TEST_F(Store, TimeAndMetresChannelsIgnorePrecision) {
  CatalogueContent c = test_catalogue();
  c.default_precision[kTime] = 2;
  c.default_precision[kDist] = 2;
  // Both the catalogue default and the override now ask for decimals, so unchanged texts show that
  // neither reaches these two kinds of channel.
  catalogue_.replace(c);
  store_.set_all_channel_precisions({{kTime, 1}, {kDist, 1}});
  store_.update_channel("Time to Start", 0.125, kTime);
  store_.update_channel("Dist to Line m", 0.01, kDist);
  EXPECT_EQ(text_of("Time to Start"), "3h00");
  EXPECT_EQ(text_of("Dist to Line m"), "19");
}

TEST_F(Store, PrecisionsOutsideZeroToTwoAreDropped) {
  // Only the entries with 3 and -1 are dropped; the valid ones in the same call still apply.
  store_.set_all_channel_precisions({{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, -1}});
  EXPECT_EQ(store_.get_all_channel_precisions(), (std::map<ChannelNumber, int>{{1, 0}, {2, 1}, {3, 2}}));
  store_.set_all_channel_precisions({{9, 1}});  // replaces, not merges
  EXPECT_EQ(store_.get_all_channel_precisions(), (std::map<ChannelNumber, int>{{9, 1}}));
}

TEST_F(Store, PrecisionChangeAppliesFromTheNextUpdate) {
  store_.update_channel("Target", 7.25, kPlain);
  store_.set_all_channel_precisions({{kPlain, 0}});
  // The text is made when a value arrives and kept in the record, so a new precision does not
  // rewrite it.
  EXPECT_EQ(text_of("Target"), "7.25");
  store_.update_channel("Target", 7.25, kPlain);
  EXPECT_EQ(text_of("Target"), "7");
}

struct BearingCase {
  double variation;
  double value;
  double expected_value;
  std::string expected_text;
};

void PrintTo(const BearingCase& c, std::ostream* os) {
  *os << c.value << " with variation " << c.variation;
}

class TrueBearings : public Store, public ::testing::WithParamInterface<BearingCase> {};

TEST_P(TrueBearings, ConvertsModulo360WithAPositiveZero) {
  const auto& c = GetParam();
  store_.set_bearing_settings(true, false, 0.0);
  // Manual variation is off, so the variation has to arrive as a channel value before the bearing
  // it is to correct.
  store_.update_channel("MagVar", c.variation, kMagvar);
  ASSERT_TRUE(store_.update_channel("TWD", c.value, kTwd));
  const auto record = *store_.get_channel("TWD");
  EXPECT_DOUBLE_EQ(record.value, c.expected_value);
  // EXPECT_DOUBLE_EQ takes -0.0 as equal to 0.0, so the sign needs its own check. -350 with -10
  // makes -360, whose fmod by 360 is -0.0 and would be shown as "-0".
  EXPECT_FALSE(std::signbit(record.value));
  EXPECT_EQ(record.display_value, c.expected_text);
  EXPECT_EQ(record.display_name, "TWD" + kTrue);
  EXPECT_EQ(record.name, "TWD");
}

// The variation is added and the sum brought into 0 up to but not including 360. 710 + 5 is 715
// and gives 355; -725 - 10 is -735 and gives 345 after three turns. 360 itself becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrueBearings,
    ::testing::Values(BearingCase{-10, 5, 355, "355"}, BearingCase{10, 355, 5, "5"},
                      BearingCase{-10, -350, 0, "0"}, BearingCase{-10, 10, 0, "0"},
                      BearingCase{0, 360, 0, "0"}, BearingCase{5, 710, 355, "355"},
                      BearingCase{-2.5, 180.25, 177.75, "178"},
                      BearingCase{-10, -725, 345, "345"}));

// With conversion on but no variation known, the value is left alone and so is the label, which
// must not claim a true bearing.
TEST_F(Store, NoVariationLeavesBearingsAsReceived) {
  store_.set_bearing_settings(true, false, 0.0);
  store_.update_channel("TWD", 5.0, kTwd);
  EXPECT_EQ(*store_.get_channel("TWD"), (ChannelData{"TWD", 5.0, "5", 1000.0, "white", "TWD"}));
}

// A manual 0 is a known variation, unlike none at all, so the label is marked although the value
// stays 5. The received -10 would have given 355.
TEST_F(Store, ManualVariationOfZeroStillMarksTrue) {
  store_.set_bearing_settings(true, true, 0.0);
  store_.update_channel("MagVar", -10.0, kMagvar);  // received, but manual wins
  store_.update_channel("HDG", 5.0, kHdg);
  const auto record = *store_.get_channel("HDG");
  EXPECT_EQ(record.value, 5.0);
  EXPECT_EQ(record.display_name, "HDG" + kTrue);
  EXPECT_EQ(store_.get_received_magvar(), -10.0);
}

TEST_F(Store, ManualVariationIsUsedWhenOn) {
  store_.set_bearing_settings(true, true, 12.0);
  store_.update_channel("HDG", 350.0, kHdg);
  // 350 + 12 is 362, which wraps to 2.
  EXPECT_EQ(store_.get_channel("HDG")->value, 2.0);
}

TEST_F(Store, ConversionOffLeavesBearingsAndLabelGoesBack) {
  store_.set_bearing_settings(true, true, 10.0);
  store_.update_channel("TWD", 100.0, kTwd);
  EXPECT_EQ(store_.get_channel("TWD")->display_name, "TWD" + kTrue);
  store_.set_bearing_settings(false, true, 10.0);
  // The label is stored with the record, just like the text, so switching the setting off shows
  // only when the next value comes in.
  EXPECT_EQ(store_.get_channel("TWD")->display_name, "TWD" + kTrue);  // until the next update
  store_.update_channel("TWD", 100.0, kTwd);
  EXPECT_EQ(*store_.get_channel("TWD"), (ChannelData{"TWD", 100.0, "100", 1000.0, "white", "TWD"}));
}

TEST_F(Store, NonBearingChannelsAreNotConverted) {
  store_.set_bearing_settings(true, true, 10.0);
  store_.update_channel("Green One", 5.0, kGreen);
  EXPECT_EQ(store_.get_channel("Green One")->value, 5.0);
  EXPECT_EQ(store_.get_channel("Green One")->display_name, "Green One");
}

TEST_F(Store, MagvarChannelIsAnOrdinaryRecordToo) {
  store_.set_bearing_settings(true, false, 0.0);
  store_.update_channel("MagVar", -3.25, kMagvar);
  EXPECT_EQ(store_.get_received_magvar(), -3.25);
  EXPECT_EQ(*store_.get_channel("MagVar"),
            (ChannelData{"MagVar", -3.25, "-3.25", 1000.0, "white", "MagVar"}));
}

// "#7,93,nan" once counted as a received variation: the Units panel dropped "No magvar" and
// TWD went to the watch as "nan" labelled " °T". A non-finite variation is no variation.
TEST_F(Store, AMagvarThatIsNotFiniteIsNoMagvar) {
  store_.set_bearing_settings(true, false, 0.0);
  for (const double bad : {kNaN, kInf, -kInf}) {
    store_.update_channel("MagVar", bad, kMagvar);
    EXPECT_EQ(store_.get_received_magvar(), std::nullopt);
  }
  store_.update_channel("TWD", 200.0, kTwd);
  EXPECT_EQ(*store_.get_channel("TWD"), (ChannelData{"TWD", 200.0, "200", 1000.0, "white", "TWD"}));
  // The loop ended with -inf, and the record shows it even though it was not taken as a variation.
  EXPECT_EQ(text_of("MagVar"), "-inf");  // the channel's own record shows what came
  store_.update_channel("MagVar", -3.25, kMagvar);
  store_.update_channel("MagVar", kNaN, kMagvar);
  EXPECT_EQ(store_.get_received_magvar(), -3.25);  // the last finite one stays
  store_.update_channel("TWD", 200.0, kTwd);
  // 200 - 3.25 is 196.75, shown as "197".
  EXPECT_EQ(text_of("TWD"), "197");
  EXPECT_EQ(store_.get_channel("TWD")->display_name, "TWD" + kTrue);
}

TEST_F(Store, MetresChannelGetsABoatLengthRecord) {
  store_.set_boatlength_settings(true, 15.0);
  now_ = 1234.5;
  ASSERT_TRUE(store_.update_channel("Dist to Line m", 0.01, kDist));
  EXPECT_EQ(*store_.get_channel("Dist to Line m"),
            (ChannelData{"Dist to Line m", 0.01, "19", 1234.5, "red", "Dist to Line m"}));
  // Only the text is in boat lengths. The value stays 0.01 as received, and time and colour are
  // those of the metres record. The feet record differs here: its value is converted too.
  EXPECT_EQ(*store_.get_channel("Dist to Line BL"),
            (ChannelData{"Dist to Line BL", 0.01, "1.2", 1234.5, "red", "Dist to Line BL"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"Dist to Line m", "Dist to Line BL"}));
}

// A boat-length record needs the setting, a metres channel and a name ending in " m". Each update
// here lacks one of the three.
TEST_F(Store, NoBoatLengthRecordWhenOffOrNameLacksTheMetresEnding) {
  store_.update_channel("Dist to Line m", 0.01, kDist);
  EXPECT_EQ(store_.get_status().channel_count, 1u);
  store_.set_boatlength_settings(true, 15.0);
  store_.update_channel("Distance To Line", 0.01, kDist);  // a name from Expedition
  store_.update_channel("Plain m", 0.01, kPlain);          // not a metres channel
  EXPECT_EQ(names(), (std::vector<std::string>{"Dist to Line m", "Distance To Line", "Plain m"}));
}

struct LengthCase {
  double length;
  std::string expected;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.length << " m -> " << c.expected; }

class BoatLengths : public Store, public ::testing::WithParamInterface<LengthCase> {};

// 18.52 m over 10 gives "1.9", and over 18.52 gives "1.0". Lengths of 0 and -4 fall back to 15 and
// give "1.2". NaN must do so too, and as it compares false with everything, a test for "at or
// below zero" would let it through.
TEST_P(BoatLengths, LengthNotAboveZeroMeansFifteenMetres) {
  store_.set_boatlength_settings(true, GetParam().length);
  store_.update_channel("Dist to Line m", 0.01, kDist);
  EXPECT_EQ(text_of("Dist to Line BL"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoatLengths,
                         ::testing::Values(LengthCase{15.0, "1.2"}, LengthCase{10.0, "1.9"},
                                           LengthCase{0.0, "1.2"}, LengthCase{-4.0, "1.2"},
                                           LengthCase{kNaN, "1.2"}, LengthCase{18.52, "1.0"}));

TEST_F(Store, DepthGetsAFeetRecord) {
  store_.set_depth_settings(true);
  ASSERT_TRUE(store_.update_channel("Depth (m)", 10.0, kDepth));
  EXPECT_EQ(text_of("Depth (m)"), "10.0");
  const auto feet = *store_.get_channel("Depth (ft)");
  // 10 m x 3.28084. The feet value is stored converted, so readers of the record must not convert
  // it again.
  EXPECT_DOUBLE_EQ(feet.value, 32.8084);
  EXPECT_EQ(feet.display_value, "32.8");
  EXPECT_EQ(feet.color, "yellow");
  EXPECT_EQ(feet.display_name, "Depth (ft)");
  EXPECT_EQ(feet.last_update, 1000.0);
}

// The feet name is made by replacing "(m)" in the given name. Without that mark both names are the
// same, so the feet record takes the place of the metres record and only one remains.
TEST_F(Store, DepthNameWithoutMetresMarkIsReplacedByTheFeetRecord) {
  store_.set_depth_settings(true);
  store_.update_channel("Depth2", 10.0, kDepth2);
  EXPECT_EQ(store_.get_status().channel_count, 1u);
  EXPECT_DOUBLE_EQ(store_.get_channel("Depth2")->value, 32.8084);
  EXPECT_EQ(text_of("Depth2"), "32.8");
}

TEST_F(Store, EveryMetresMarkBecomesFeet) {
  store_.set_depth_settings(true);
  store_.update_channel("Depth (m) (m)", 1.0, kDepth2);
  // 1 m is 3.28084 ft, shown with one decimal although the size rule would give "3.28": feet have
  // their own fixed precision.
  EXPECT_EQ(text_of("Depth (ft) (ft)"), "3.3");
}

TEST_F(Store, DerivedRecordsStayAfterTheirSettingIsTurnedOff) {
  store_.set_depth_settings(true);
  store_.set_boatlength_settings(true, 15.0);
  store_.update_channel("Depth (m)", 10.0, kDepth);
  store_.update_channel("Dist to Line m", 0.01, kDist);
  store_.set_depth_settings(false);
  store_.set_boatlength_settings(false, 15.0);
  store_.update_channel("Depth (m)", 20.0, kDepth);
  store_.update_channel("Dist to Line m", 0.02, kDist);
  // Still the text from 10 m, although the depth is now 20. Turning the setting off stops the
  // updates but doesn't remove the record, which keeps its last value.
  EXPECT_EQ(text_of("Depth (ft)"), "32.8");
  EXPECT_EQ(text_of("Dist to Line BL"), "1.2");
  EXPECT_EQ(text_of("Depth (m)"), "20.0");
}

struct BurnCase {
  std::string name;
  double value;
  std::string color;
};

// PrintToString puts quotes around the name, which makes the leading space of " burn" visible in a
// failure message.
void PrintTo(const BurnCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.name) << " " << c.value << " -> " << c.color;
}

class BurnColour : public Store, public ::testing::WithParamInterface<BurnCase> {};

// The name must equal "burn" as a whole, in either case; then the sign picks the colour, and the
// catalogue's yellow is not used.
TEST_P(BurnColour, RedAheadGreenBehindWhatever) {
  store_.update_channel(GetParam().name, GetParam().value, kBurn);
  EXPECT_EQ(store_.get_channel(GetParam().name)->color, GetParam().color);
}

// Zero of either sign is white, and so is NaN, which is neither above nor below zero. "Burn Time"
// and " burn" are other names and keep the catalogue's yellow.
INSTANTIATE_TEST_SUITE_P(
    Cases, BurnColour,
    ::testing::Values(BurnCase{"burn", 0.5, "red"}, BurnCase{"BURN", -0.5, "green"},
                      BurnCase{"Burn", 0.0, "white"}, BurnCase{"bUrN", -0.0, "white"},
                      BurnCase{"burn", kNaN, "white"}, BurnCase{"burn", kInf, "red"},
                      BurnCase{"Burn Time", 0.5, "yellow"}, BurnCase{" burn", -1, "yellow"}));

TEST_F(Store, StringRecordsAreStoredAsGiven) {
  now_ = 1500.0;
  store_.update_channel_string("Sail", "J2");
  store_.update_channel_string("SailNext", "A3", "red");
  // A text record holds the value 0.0, and its text is the only content. It counts as an update,
  // so it sets the packet time as well.
  EXPECT_EQ(*store_.get_channel("Sail"), (ChannelData{"Sail", 0.0, "J2", 1500.0, "white", "Sail"}));
  EXPECT_EQ(store_.get_channel("SailNext")->color, "red");
  EXPECT_EQ(store_.get_status().last_packet_time, 1500.0);
}

TEST_F(Store, TimeChannelThatIsNotFiniteStoresNothing) {
  ASSERT_TRUE(store_.update_channel("Time to Start", 0.125, kTime));
  now_ = 1010.0;
  for (const double bad : {kNaN, kInf, -kInf}) {
    EXPECT_FALSE(store_.update_channel("Time to Start", bad, kTime));
    // The channel number makes this a time value, whatever the name. A refused value leaves the
    // old record and the packet time alone, and creates no new record.
    EXPECT_FALSE(store_.update_channel("Fresh", bad, kTime));
  }
  EXPECT_EQ(*store_.get_channel("Time to Start"),
            (ChannelData{"Time to Start", 0.125, "3h00", 1000.0, "white", "Time to Start"}));
  EXPECT_EQ(store_.get_channel("Fresh"), std::nullopt);
  EXPECT_EQ(store_.get_status().last_packet_time, 1000.0);
  EXPECT_EQ(store_.get_status().channel_count, 1u);
}

// A record keeps its place when it is replaced, also when a text update replaces a number, as for
// B.
TEST_F(Store, OrderIsFirstStoredAndReplacingKeepsThePlace) {
  store_.update_channel("A", 1, kPlain);
  store_.update_channel("B", 2, kPlain);
  store_.update_channel("C", 3, kPlain);
  store_.update_channel("A", 4, kPlain);
  store_.update_channel_string("B", "x");
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(store_.get_all_channels()[0].value, 4.0);
}

// Readers get their own copies, so a later update changes neither a list nor a single record
// already taken.
TEST_F(Store, SnapshotsAreCopies) {
  store_.update_channel("A", 1, kPlain);
  const ChannelSnapshot before = store_.get_all_channels();
  const auto one = store_.get_channel("A");
  store_.update_channel("A", 2, kPlain);
  store_.update_channel("B", 2, kPlain);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].value, 1.0);
  EXPECT_EQ(one->value, 1.0);
}

TEST_F(Store, RenameOfANameNotHeldDoesNothing) {
  store_.update_channel("A", 1, kPlain);
  store_.rename_channel("Z", "Y");
  EXPECT_EQ(names(), (std::vector<std::string>{"A"}));
}

TEST_F(Store, RenameMovesTheRecordToTheEndUnderItsNewLabel) {
  store_.set_boatlength_settings(true, 15.0);
  store_.set_depth_settings(true);
  now_ = 900.0;
  store_.update_channel("Dist to Line m", 0.01, kDist);
  store_.update_channel("Depth (m)", 10.0, kDepth);
  store_.update_channel("Other", 1, kPlain);
  // The clock moves on before the rename, so the 900.0 expected below shows that a rename keeps
  // the time of the last value.
  now_ = 1000.0;
  store_.rename_channel("Dist to Line m", "Line Distance");
  // The renamed record goes to the end, and the boat-length record derived from it stays behind
  // under its old name and in its place.
  EXPECT_EQ(names(), (std::vector<std::string>{"Dist to Line BL", "Depth (m)", "Depth (ft)",
                                               "Other", "Line Distance"}));
  EXPECT_EQ(*store_.get_channel("Line Distance"),
            (ChannelData{"Line Distance", 0.01, "19", 900.0, "red", "Line Distance"}));
  EXPECT_EQ(store_.get_channel("Dist to Line m"), std::nullopt);
  store_.rename_channel("Depth (m)", "Depth Keel");
  EXPECT_TRUE(store_.get_channel("Depth (ft)"));
  EXPECT_EQ(store_.get_status().channel_count, 5u);
  EXPECT_EQ(store_.get_status().last_packet_time, 900.0);
}

TEST_F(Store, RenameOntoAHeldNameTakesThatPlace) {
  store_.set_bearing_settings(true, true, 10.0);
  store_.update_channel("175", 1, 175);
  store_.update_channel("Middle", 2, kPlain);
  store_.update_channel("TWD", 100, kTwd);
  // The moved record replaces the one held as "175" and takes its first place, so the count falls
  // from 3 to 2. The label becomes the plain new name, without the suffix, while the value stays
  // at the converted 110.
  store_.rename_channel("TWD", "175");
  EXPECT_EQ(names(), (std::vector<std::string>{"175", "Middle"}));
  EXPECT_EQ(*store_.get_channel("175"), (ChannelData{"175", 110, "110", 1000.0, "white", "175"}));
  EXPECT_EQ(store_.get_status().channel_count, 2u);
}

TEST_F(Store, ManyRenamesKeepOrderAndLookups) {
  store_.update_channel("First", 1, kPlain);
  for (int i = 0; i < 300; ++i) {
    // From the second round on, the source is the name given in the round before, so one record
    // moves 300 times. Each move must leave neither a gap nor an old name behind.
    const std::string from = i == 0 ? "Moving" : "Moving " + std::to_string(i - 1);
    if (i == 0) store_.update_channel("Moving", 5, kPlain);
    store_.rename_channel(from, "Moving " + std::to_string(i));
    store_.update_channel("Fixed " + std::to_string(i % 3), i, kPlain);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"First", "Fixed 0", "Fixed 1", "Fixed 2",
                                               "Moving 299"}));
  EXPECT_EQ(store_.get_channel("Moving 299")->value, 5.0);
  // 299 is the last number that leaves a remainder of 2 when divided by 3, so "Fixed 2" ends with
  // that value.
  EXPECT_EQ(store_.get_channel("Fixed 2")->value, 299.0);
  EXPECT_EQ(store_.get_status().channel_count, 5u);
  store_.update_channel("Last", 1, kPlain);
  EXPECT_EQ(names().back(), "Last");
}

// A mapping may be set before its channel has arrived; the refresh then creates nothing. Later the
// Alt record takes over the time of the value, 1100, and not that of the refresh, 1200.
TEST_F(Store, AltRecordWaitsForItsChannel) {
  store_.set_alt_mapping(117, kGreen);
  store_.update_all_alt_channels();
  EXPECT_EQ(store_.get_channel("Alt 1"), std::nullopt);
  now_ = 1100.0;
  store_.update_channel("Green One", 3.14159, kGreen);
  now_ = 1200.0;
  store_.update_all_alt_channels();
  EXPECT_EQ(*store_.get_channel("Alt 1"),
            (ChannelData{"Alt 1", 3.14159, "3.14", 1100.0, "green", "Green One"}));
  EXPECT_EQ(store_.get_status().last_packet_time, 1100.0);  // refresh is not an update
}

TEST_F(Store, AltRecordMirrorsWithThePlainCatalogueName) {
  store_.set_bearing_settings(true, true, 10.0);
  store_.set_boatlength_settings(true, 15.0);
  store_.set_depth_settings(true);
  store_.set_alt_mapping(117, kTwd);
  store_.set_alt_mapping(118, kDist);
  store_.set_alt_mapping(119, kDepth);
  store_.update_channel("TWD", 100.0, kTwd);
  store_.update_channel("Dist to Line m", 0.01, kDist);
  store_.update_channel("Depth (m)", 10.0, kDepth);
  store_.update_all_alt_channels();
  // The stored 110 is mirrored as it is. Adding the variation once more would give 120. The label
  // is the catalogue name without the suffix.
  EXPECT_EQ(*store_.get_channel("Alt 1"), (ChannelData{"Alt 1", 110.0, "110", 1000.0, "white", "TWD"}));
  EXPECT_EQ(text_of("Alt 2"), "19");
  EXPECT_EQ(store_.get_channel("Alt 2")->color, "red");
  EXPECT_EQ(text_of("Alt 3"), "10.0");
}

TEST_F(Store, AltMappingsThatCannotBeResolvedLeaveTheRecord) {
  store_.set_alt_mapping(117, kGreen);
  store_.update_channel("Green One", 1.0, kGreen);
  store_.update_all_alt_channels();
  store_.set_alt_mapping(117, 4242);  // not in the catalogue: replaces the mapping
  store_.update_channel("Green One", 2.0, kGreen);
  store_.update_all_alt_channels();
  // Green One now holds 2.0, but the new mapping leads nowhere, so the Alt record is neither
  // updated nor removed.
  EXPECT_EQ(store_.get_channel("Alt 1")->value, 1.0);
  store_.set_alt_mapping(126, kGreen);  // the Alt channel itself has no name
  // The mapping looks for the record under the catalogue's name. After this rename "Green One" is
  // no longer held, so Alt 2 finds nothing to mirror.
  store_.rename_channel("Green One", "Renamed");
  store_.set_alt_mapping(118, kGreen);  // its channel is held under another name
  store_.update_all_alt_channels();
  EXPECT_EQ(names(), (std::vector<std::string>{"Alt 1", "Renamed"}));
}

TEST_F(Store, AltRefreshSkipsWhatCannotBeShownAndGoesOn) {
  // A time channel would turn down NaN, so the record is put in under a number that is not one.
  // Alt 1 then finds it by name but must show it as a time, which fails.
  store_.update_channel("Time to Start", kNaN, kPlain);  // stored while not a time channel
  store_.update_channel("Green One", 1.0, kGreen);
  store_.set_alt_mapping(117, kTime);
  store_.set_alt_mapping(118, kGreen);
  store_.update_all_alt_channels();
  EXPECT_EQ(store_.get_channel("Alt 1"), std::nullopt);
  // The failure at the first mapping must not end the refresh before the second one is served.
  EXPECT_EQ(text_of("Alt 2"), "1.00");
}

TEST_F(Store, ConcurrentWritersReadersAndReloads) {
  store_.set_boatlength_settings(true, 15.0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // A failed ASSERT leaves only this lambda, so the thread ends by itself and can still be
      // joined.
      for (const auto& record : store_.get_all_channels()) ASSERT_FALSE(record.name.empty());
      store_.get_status();
    }
  });
  std::thread reloader([&] {
    // The content is the same each time, so the final result does not depend on when a replacement
    // falls between the updates.
    for (int i = 0; i < 50; ++i) catalogue_.replace(test_catalogue());
  });
  std::thread writer2([&] {
    for (int i = 0; i < 2000; ++i) store_.update_channel("Green One", i, kGreen);
  });
  // The test's own thread is the other writer. It also changes the mapping and refreshes the Alt
  // records while the other threads write, read and reload.
  for (int i = 0; i < 2000; ++i) {
    store_.update_channel("Dist to Line m", i * 0.001, kDist);
    store_.set_alt_mapping(117, kDist);
    store_.update_all_alt_channels();
  }
  writer2.join();
  reloader.join();
  // Set only after the other threads are joined, so the reader keeps running during all the
  // writing. Without it the reader's join would wait forever.
  stop = true;
  reader.join();
  // Green One, Dist to Line m, Dist to Line BL and Alt 1, however the threads took turns.
  EXPECT_EQ(store_.get_status().channel_count, 4u);
}

}  // namespace
