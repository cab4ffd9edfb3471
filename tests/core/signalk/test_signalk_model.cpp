// The mapping table through the model: a channel's value in Expedition's unit becomes the
// right Signal K path in SI units; bearings magnetic, and true only with a known variation;
// objects from their parts; the vendor branch for the rest, with the units Expedition's
// documentation gives and none where it gives none; the sail texts as text leaves; what is
// left out; revisions of numbers and of texts.
#include "signalk/signalk_model.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "protocol/expedition_protocol.h"
#include "signalk/signalk_mapping.h"
#include "signalk/signalk_units.h"

namespace kv3::signalk {
namespace {

constexpr double pi = std::numbers::pi;
// The degree sign is written as its two UTF-8 bytes. The second escape ends before the T because T
// is not a hex digit.
const std::string true_label = " \xC2\xB0T";

// One channel record as the store holds it, with the catalogue naming it.
struct Channel {
  ChannelNumber number;
  std::string name;
  double value;
  bool held_true = false;  // the store converted it to true (label " °T")
};

// Gives the model a catalogue and store records that agree on each channel's name. Only names go
// into the catalogue, so a test that needs its time, metres or bearing sets fills them afterwards.
// Without a variation, in degrees, true bearings cannot be worked out.
ModelInputs inputs_of(const std::vector<Channel>& channels, std::optional<double> variation = {}) {
  ModelInputs inputs;
  double time = 1000.0;
  for (const Channel& c : channels) {
    inputs.catalogue.names[c.number] = c.name;
    ChannelData record;
    record.name = c.name;
    record.value = c.value;
    // The label at the end of the display name is the only mark of a value held as true; the
    // record has the same name and value fields either way.
    record.display_name = c.held_true ? c.name + true_label : c.name;
    // Records are one second apart from 1000, so a later channel in the list is a newer one.
    record.last_update = time++;
    inputs.records.push_back(record);
  }
  inputs.variation = variation;
  return inputs;
}

// Empty both when the path has no leaf and when the leaf holds a text or an object, so a value of
// the wrong type is not read as a number.
std::optional<double> number_at(const Model& model, const std::string& path) {
  const Leaf* leaf = model.find(path);
  if (!leaf || !leaf->value.is_number()) return std::nullopt;
  return leaf->value.get<double>();
}

// A channel with its value in Expedition's unit, and the path, SI value and units the model should
// give for it.
struct Case {
  Channel channel;
  std::string path;
  double si;
  std::string units;
};

// "1 BSP 7 -> navigation.speedThroughWater": a case's test name and failure line.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.channel.number << ' ' << c.channel.name << ' ' << c.channel.value
      << (c.channel.held_true ? " true" : "") << " -> " << c.path;
}

// A channel's path, value and units: the mapping table's channels, and the vendor channels
// whose unit Expedition's documentation gives or does not give.
class ChannelPaths : public ::testing::TestWithParam<Case> {};

// Builds a model from the one channel with no variation, so a bearing is expected under its
// magnetic path only. The leaf pointer belongs to the model, which therefore stays in a local. The
// display name must be the channel's own name, not the path's last part.
TEST_P(ChannelPaths, ConvertsToSignalKUnits) {
  const Case& c = GetParam();
  const Model model = build_model(inputs_of({c.channel}));
  const Leaf* leaf = model.find(c.path);
  ASSERT_NE(leaf, nullptr) << c.path;
  EXPECT_NEAR(leaf->value.get<double>(), c.si, 1e-9) << c.path;
  EXPECT_EQ(leaf->units, c.units);
  EXPECT_EQ(leaf->display_name, c.channel.name);
}

// Signed angles wrap to above -180 up to 180: 190 becomes -170, while 180 stays pi. Directions
// wrap to 0 up to 360: -90 becomes 270, 360 becomes 0 and 725 becomes 5. Speeds are knots times
// 1852 / 3600. "DistToLn m" is in nautical miles despite its name, so 0.1 gives 185.2 m. "TmToGun"
// is in days: 0.5 / 24 of a day is 1800 s. Pressure is multiplied by 100, and a percentage divided
// by it.
INSTANTIATE_TEST_SUITE_P(
    Standard, ChannelPaths,
    ::testing::Values(
        Case{{1, "BSP", 7.0}, "navigation.speedThroughWater", 7.0 * 1852 / 3600, "m/s"},
        Case{{2, "AWA", -30.0}, "environment.wind.angleApparent", -pi / 6, "rad"},
        Case{{2, "AWA", 190.0}, "environment.wind.angleApparent", -170 * pi / 180, "rad"},
        Case{{2, "AWA", 180.0}, "environment.wind.angleApparent", pi, "rad"},
        Case{{3, "AWS", 10.0}, "environment.wind.speedApparent", 10.0 * 1852 / 3600, "m/s"},
        Case{{4, "TWA", 135.0}, "environment.wind.angleTrueWater", 0.75 * pi, "rad"},
        Case{{5, "TWS", 0.0}, "environment.wind.speedTrue", 0.0, "m/s"},
        Case{{6, "TWD", -90.0}, "environment.wind.directionMagnetic", 1.5 * pi, "rad"},
        Case{{13, "HDG", 360.0}, "navigation.headingMagnetic", 0.0, "rad"},
        Case{{10, "Leeway", 3.0}, "navigation.leewayAngle", 3 * pi / 180, "rad"},
        Case{{14, "AirTemp", 20.0}, "environment.outside.temperature", 293.15, "K"},
        Case{{15, "SeaTemp", -1.5}, "environment.water.temperature", 271.65, "K"},
        Case{{16, "Baro", 1013.2}, "environment.outside.pressure", 101320.0, "Pa"},
        Case{{17, "Depth (m)", 12.5}, "environment.depth.belowTransducer", 12.5, "m"},
        Case{{20, "Rudder", -4.0}, "steering.rudderAngle", -4 * pi / 180, "rad"},
        Case{{31, "VMG", 5.0}, "performance.velocityMadeGood", 5.0 * 1852 / 3600, "m/s"},
        Case{{50, "COG", 725.0}, "navigation.courseOverGroundMagnetic", 5 * pi / 180, "rad"},
        Case{{51, "SOG", 6.5}, "navigation.speedOverGround", 6.5 * 1852 / 3600, "m/s"},
        Case{{84, "DistToLn m", 0.1}, "navigation.racing.distanceStartline", 185.2, "m"},
        Case{{93, "MagVar", -12.0}, "navigation.magneticVariation", -12 * pi / 180, "rad"},
        Case{{168, "RH", 65.0}, "environment.outside.relativeHumidity", 0.65, "ratio"},
        Case{{204, "TmToGun", 0.5 / 24}, "navigation.racing.timeToStart", 1800.0, "s"},
        Case{{237, "TargTWA", 42.0}, "performance.targetAngle", 42 * pi / 180, "rad"},
        Case{{238, "TargBsp", 8.0}, "performance.targetSpeed", 8.0 * 1852 / 3600, "m/s"}));

// A heading without a known variation must not appear as true at all, rather than appear with the
// magnetic value.
TEST(Bearings, MagneticOnlyWithoutVariation) {
  const Model model = build_model(inputs_of({{13, "HDG", 90.0}}));
  EXPECT_NEAR(*number_at(model, "navigation.headingMagnetic"), pi / 2, 1e-12);
  EXPECT_EQ(model.find("navigation.headingTrue"), nullptr);
}

// True is magnetic plus variation, wrapped into the circle: 355 + 10 = 365, which is 5 degrees.
// The magnetic leaf stays as received.
TEST(Bearings, TrueAddedWhereTheVariationIsKnown) {
  const Model model = build_model(inputs_of({{13, "HDG", 355.0}}, 10.0));
  EXPECT_NEAR(*number_at(model, "navigation.headingMagnetic"), 355 * pi / 180, 1e-12);
  EXPECT_NEAR(*number_at(model, "navigation.headingTrue"), 5 * pi / 180, 1e-12);
  EXPECT_NE(model.find("navigation.headingTrue")->description.find("true"), std::string::npos);
}

TEST(Bearings, HeldTrueGoesBackToMagneticByTheVariation) {
  // The store converted HDG to true with a variation of -10: 5 true is 15 magnetic.
  const Model model = build_model(inputs_of({{13, "HDG", 5.0, true}}, -10.0));
  // The value is already true and must go out unchanged; adding the variation a second time would
  // give 355. Magnetic is true minus variation: 5 - (-10) = 15.
  EXPECT_NEAR(*number_at(model, "navigation.headingTrue"), 5 * pi / 180, 1e-12);
  EXPECT_NEAR(*number_at(model, "navigation.headingMagnetic"), 15 * pi / 180, 1e-12);
}

// Half a position would be a wrong one, so a latitude alone gives no leaf.
TEST(Objects, PositionNeedsBothHalves) {
  EXPECT_EQ(build_model(inputs_of({{48, "Lat", 50.1}})).find("navigation.position"), nullptr);
  const Model model = build_model(inputs_of({{48, "Lat", 50.1}, {49, "Lon", -1.25}}));
  const Leaf* position = model.find("navigation.position");
  ASSERT_NE(position, nullptr);
  EXPECT_DOUBLE_EQ(position->value["latitude"].get<double>(), 50.1);
  EXPECT_DOUBLE_EQ(position->value["longitude"].get<double>(), -1.25);
  EXPECT_DOUBLE_EQ(position->timestamp, 1001.0);  // the newer half's time
}

// Unlike a position, an attitude is sent with the parts there are: heel alone gives a roll. The
// current's channels come in with drift before set, so the members cannot depend on the order of
// the records. The direction is given both ways, the true one being 90 + 2 = 92 degrees.
TEST(Objects, AttitudeAndCurrentFromTheirParts) {
  const Model model =
      build_model(inputs_of({{18, "Heel", -20.0}, {12, "Drift", 1.0}, {11, "Set", 90.0}}, 2.0));
  EXPECT_NEAR(model.find("navigation.attitude")->value["roll"].get<double>(), -20 * pi / 180, 1e-12);
  const Json& current = model.find("environment.current")->value;
  EXPECT_NEAR(current["drift"].get<double>(), 1852.0 / 3600, 1e-12);
  EXPECT_NEAR(current["setMagnetic"].get<double>(), pi / 2, 1e-12);
  EXPECT_NEAR(current["setTrue"].get<double>(), 92 * pi / 180, 1e-12);
}

// For channels outside the mapping table, the catalogue's sets say how to convert: days to
// seconds, so 10 / 86400 gives 10, and nautical miles to metres, so 0.01 gives 18.52. Bearings
// keep the full circle, so 190 stays 190 and does not become -170. The percent sign alone decides
// nothing: "Burn%" becomes 0.95, while "Bsp%" stays 98 without units.
TEST(Vendor, OtherChannelsUnderTheExpeditionBranchWithMeta) {
  ModelInputs inputs = inputs_of({{206, "Burn", 10.0 / 86400},
                                  {207, "BelowLn m", 0.01},
                                  {352, "Burn%", 95.0},
                                  {147, "TWD+90", 10.0},
                                  {148, "TWD-90", 190.0},
                                  {173, "Bsp%", 98.0}});
  inputs.catalogue.time_channels = {206};
  inputs.catalogue.metres_channels = {207};
  inputs.catalogue.bearing_channels = {147, 148};
  const Model model = build_model(inputs);
  EXPECT_NEAR(*number_at(model, "expedition.Burn"), 10.0, 1e-9);
  EXPECT_EQ(model.find("expedition.Burn")->units, "s");
  EXPECT_NEAR(*number_at(model, "expedition.BelowLn"), 18.52, 1e-9);
  EXPECT_EQ(model.find("expedition.BelowLn")->units, "m");
  EXPECT_NEAR(*number_at(model, "expedition.BurnPct"), 0.95, 1e-12);
  EXPECT_NEAR(*number_at(model, "expedition.TWDPlus90"), 10 * pi / 180, 1e-12);
  EXPECT_NEAR(*number_at(model, "expedition.TWDMinus90"), 190 * pi / 180, 1e-12);
  const Leaf* user = model.find("expedition.BspPct");  // a User channel, unit unknown
  ASSERT_NE(user, nullptr);
  EXPECT_DOUBLE_EQ(user->value.get<double>(), 98.0);
  EXPECT_EQ(user->units, "");
  EXPECT_EQ(user->display_name, "Bsp%");
}

// Where Expedition's documentation gives no unit (rate of turn, rig loads, engine values,
// User channels) the value goes out as received with none: a wrong conversion would show
// a wrong number.
INSTANTIATE_TEST_SUITE_P(
    Vendor, ChannelPaths,
    ::testing::Values(
        Case{{7, "RudderFwd", -4.0}, "expedition.RudderFwd", -4 * pi / 180, "rad"},
        Case{{8, "dTargBsp", -0.4}, "expedition.dTargBsp", -0.4 * 1852 / 3600, "m/s"},
        Case{{8, "dTargBsp", 1.5}, "expedition.dTargBsp", 1.5 * 1852 / 3600, "m/s"},
        Case{{104, "dTargTwa", 355.0}, "expedition.dTargTwa", -5 * pi / 180, "rad"},
        Case{{161, "Mk Lat", -36.8112078}, "expedition.MkLat", -36.8112078, "deg"},
        Case{{162, "Mk Lon", 174.8323301}, "expedition.MkLon", 174.8323301, "deg"},
        Case{{163, "Port lat", 50.7712}, "expedition.Portlat", 50.7712, "deg"},
        Case{{164, "Port lon", -1.2951}, "expedition.Portlon", -1.2951, "deg"},
        Case{{165, "Stbd lat", 50.7719}, "expedition.Stbdlat", 50.7719, "deg"},
        Case{{166, "Stbd lon", -179.99}, "expedition.Stbdlon", -179.99, "deg"},
        Case{{252, "WvSigHt", 1.5}, "expedition.WvSigHt", 1.5, "m"},
        Case{{253, "WvSigPd", 6.0}, "expedition.WvSigPd", 6.0, "s"},
        Case{{259, "MWS", 10.0}, "expedition.MWS", 10.0 * 1852 / 3600, "m/s"},
        Case{{355, "GunBspPol%", 101.0}, "expedition.GunBspPolPct", 1.01, "ratio"},
        Case{{32, "ROT", 3.0}, "expedition.ROT", 3.0, ""},
        Case{{27, "Load S", 1250.0}, "expedition.LoadS", 1250.0, ""},
        Case{{75, "RPM 1", 1800.0}, "expedition.RPM1", 1800.0, ""},
        Case{{359, "EngTemp", 82.0}, "expedition.EngTemp", 82.0, ""},
        Case{{172, "User 0", 6.9}, "expedition.User0", 6.9, ""}));

// A sail text as the store keeps it: value 0, the text as display value.
ChannelData sail_record(const std::string& name, const std::string& text, double time = 2000.0) {
  // The values are given by position, so they must follow the order of ChannelData's members. The
  // default time 2000 lies apart from the 1000 and up of inputs_of, which shows whose stamp a leaf
  // carries.
  return {name, 0.0, text, time, "white", name};
}

TEST(SailTexts, TextLeavesAsReceived) {
  struct SailCase {
    // The record's name, the text as stored, and the text the leaf should hold. The two texts
    // differ only where bytes are not UTF-8.
    std::string record;
    std::string text;
    std::string sent;
  };
  for (const SailCase& c : std::vector<SailCase>{
           {"Sail", "J2 Heavy", "J2 Heavy"},
           {"SailMark", " Code 0 ", " Code 0 "},
           {"SailNext", "", ""},  // Expedition cleared it
           {"Sail", "12.5", "12.5"},  // a text of digits stays a text
           {"Sail", "A3 \"light\" \\ 1\t\x01", "A3 \"light\" \\ 1\t\x01"},
           {"SailMark", "caf\xc3\xa9 \xc2\xb0", "caf\xc3\xa9 \xc2\xb0"},
           {"SailNext", "J2\xff\xc3", "J2\xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8: replaced
       }) {
    // An ordinary channel goes along to show that both kinds of record come through one build side
    // by side.
    ModelInputs inputs = inputs_of({{1, "BSP", 7.0}});
    inputs.records.push_back(sail_record(c.record, c.text));
    const Model model = build_model(inputs);
    const Leaf* leaf = model.find("expedition." + c.record);
    // An empty text must still give a leaf; without it a client would go on showing the sail that
    // was cleared.
    ASSERT_NE(leaf, nullptr) << c.record;
    ASSERT_TRUE(leaf->value.is_string()) << c.record;
    // Spaces, quotes and control characters stay as they are, since escaping belongs to the JSON
    // writer. Only bytes that are not UTF-8 are already replaced in the model.
    EXPECT_EQ(leaf->value.get<std::string>(), c.sent) << c.record;
    EXPECT_EQ(leaf->units, "") << c.record;
    EXPECT_EQ(leaf->display_name, c.record);
    EXPECT_NE(leaf->description.find(c.record), std::string::npos) << leaf->description;
    EXPECT_DOUBLE_EQ(leaf->timestamp, 2000.0);
    // One leaf for BSP and one for the sail: the record's numeric value 0 must not come out as a
    // leaf of its own.
    EXPECT_EQ(model.leaves().size(), 2u);
  }
}

// Holds two separate lists together: the sail texts the model publishes and the record names the
// protocol code gives for their letters. If a name changed on one side only, the store's record
// would no longer be found as a sail text.
TEST(SailTexts, TheRecordsTheProtocolStores) {
  ASSERT_EQ(sail_texts().size(), 3u);
  for (const SailText& sail : sail_texts()) {
    const char* record = sail_record_name(sail.letter);
    ASSERT_NE(record, nullptr) << sail.letter;
    EXPECT_EQ(sail.record, record);
    // Compares addresses, so the lookup must return the table's own row and the table must be the
    // same object on each call.
    EXPECT_EQ(find_sail_text(record), &sail);
  }
  EXPECT_EQ(find_sail_text("BSP"), nullptr);
}

// "Sail!" loses its "!" and would take the path of the sail text. The text keeps the plain path
// although its record comes last, and the channel takes its number as a suffix, giving Sail_300.
TEST(SailTexts, KeepTheirPathsWhenAChannelNameComesOutAlike) {
  ModelInputs inputs = inputs_of({{300, "Sail!", 4.0}});
  inputs.records.push_back(sail_record("Sail", "J1"));
  const Model model = build_model(inputs);
  EXPECT_EQ(model.find("expedition.Sail")->value, "J1");
  EXPECT_DOUBLE_EQ(*number_at(model, "expedition.Sail_300"), 4.0);
}

TEST(Revisions, TextsCompareByTheirText) {
  // One counter serves all the models and lives outside the lambda, so a later change always gets
  // a higher number than an earlier one.
  std::uint64_t counter = 0;
  // Builds a model and numbers it against the one before: an unchanged leaf keeps its revision, a
  // changed one takes a new number from the counter. A null previous stands for the first model.
  const auto numbered = [&](const std::string& text, const Model* previous) {
    ModelInputs inputs;
    inputs.records.push_back(sail_record("Sail", text));  // the same time stamp each time
    Model model = build_model(inputs);
    model.number_revisions(previous, counter);
    return model;
  };
  const auto revision = [](const Model& m) { return m.find("expedition.Sail")->revision; };
  // Each model is compared with the one just before it, so the chain covers no change, a new text,
  // a text cleared and an empty text that stays empty. Clearing counts as a change like any other.
  const Model first = numbered("J2", nullptr);
  const Model same = numbered("J2", &first);
  const Model changed = numbered("J3", &same);
  const Model cleared = numbered("", &changed);
  const Model still = numbered("", &cleared);
  EXPECT_EQ(revision(same), revision(first));
  EXPECT_GT(revision(changed), revision(same));
  EXPECT_GT(revision(cleared), revision(changed));
  EXPECT_EQ(revision(still), revision(cleared));
  // With a single leaf the highest revision is that leaf's, and it must not rise when nothing
  // changed. The layout stays equal from first to last because only the value changed, not the set
  // of leaves.
  EXPECT_EQ(still.max_revision(), revision(cleared));
  EXPECT_EQ(still.layout(), first.layout());
}

// A trailing unit such as " m" or " (m)" is dropped, "%" becomes Pct, and spaces and signs without
// a spelling of their own vanish. The dot must go because it would split the path in two. The
// number is used only when nothing is left, as with "channel501"; a name that starts with a digit
// gets "channel" in front.
TEST(Vendor, SegmentsAreSafePathParts) {
  EXPECT_EQ(vendor_segment("DistToLn m", 84), "DistToLn");
  EXPECT_EQ(vendor_segment("DepthAft (m)", 351), "DepthAft");
  EXPECT_EQ(vendor_segment("User 3", 175), "User3");
  EXPECT_EQ(vendor_segment("GunBspTarg%", 354), "GunBspTargPct");
  EXPECT_EQ(vendor_segment("x.y\"}{/", 500), "xy");
  EXPECT_EQ(vendor_segment("%", 500), "Pct");
  EXPECT_EQ(vendor_segment("  ", 501), "channel501");
  EXPECT_EQ(vendor_segment("2nd", 502), "channel2nd");
}

// The minus sign is spelled out, so "A-B" becomes AMinusB and meets a channel that has that very
// name. Channel 300 keeps the plain path and 301 gets its number as a suffix, so neither value
// overwrites the other.
TEST(Vendor, NamesThatClashKeepBothChannels) {
  const Model model = build_model(inputs_of({{300, "A-B", 1.0}, {301, "AMinusB", 2.0}}));
  EXPECT_DOUBLE_EQ(*number_at(model, "expedition.AMinusB"), 1.0);
  EXPECT_DOUBLE_EQ(*number_at(model, "expedition.AMinusB_301"), 2.0);
}

// Three records give no leaf: "Alt 0" although its value is finite, the boat-length record, and
// TWS because NAN is not a value to send. The record named "999" does come out, under
// expedition.channel999, since its name still gives a channel number.
TEST(LeftOut, DerivedAltUnnamedAndNotFinite) {
  ModelInputs inputs = inputs_of({{1, "BSP", 7.0}, {117, "Alt 0", 7.0}, {5, "TWS", NAN}});
  ChannelData derived;  // a boat-length record: no channel of its own
  derived.name = "DistToLn BL";
  inputs.records.push_back(derived);
  ChannelData unnamed;  // a number the catalogue has no name for
  unnamed.name = "999";
  unnamed.value = 3.0;
  inputs.records.push_back(unnamed);
  const Model model = build_model(inputs);
  // Compares the full set of paths, so an extra leaf fails the test as surely as a missing one.
  std::set<std::string> paths;
  for (const Leaf& leaf : model.leaves()) paths.insert(leaf.path);
  EXPECT_EQ(paths, (std::set<std::string>{"expedition.channel999", "navigation.speedThroughWater"}));
}

TEST(Table, EveryPathAndChannelOnce) {
  std::set<ChannelNumber> channels;
  std::set<std::string> targets;
  for (const PathMapping& row : mapping_table()) {
    // insert reports false for a value already present, so a channel listed twice fails here and
    // is named.
    EXPECT_TRUE(channels.insert(row.channel).second) << row.channel;
    // Path and member are checked together because the parts of an object share one path, as
    // latitude and longitude do. The true targets go into the same set, so a true path cannot
    // collide with another row's magnetic one.
    EXPECT_TRUE(targets.insert(std::string(row.path) + "/" + std::string(row.member)).second)
        << row.path;
    if (row.reference == Reference::magnetic_or_true) {
      EXPECT_TRUE(targets.insert(std::string(row.true_path) + "/" + std::string(row.true_member)).second);
    }
    // Compares addresses: a lookup that found another row, or a copy, would fail.
    EXPECT_EQ(find_mapping(row.channel), &row);
  }
  EXPECT_EQ(find_mapping(9999), nullptr);
}

TEST(Units, WrapsAndKeepsNotFinite) {
  EXPECT_DOUBLE_EQ(direction_radians(-0.0), 0.0);
  // Needed besides the line above, because negative zero compares equal to zero and only its sign
  // bit tells them apart.
  EXPECT_FALSE(std::signbit(direction_radians(-0.0)));
  // A tiny negative angle plus a full circle can round to exactly the full circle, which lies
  // outside the range and must come back below it.
  EXPECT_LT(direction_radians(-1e-13), 2 * pi);  // never 2pi itself
  EXPECT_LT(direction_radians(-1e-300), 2 * pi);
  // The signed range leaves out -180 and includes 180, so both ends of the same direction give one
  // value, pi.
  EXPECT_NEAR(signed_radians(-180.0), pi, 1e-12);
  // NAN passes through the conversion as NAN, so it can still be recognised afterwards and does
  // not turn into a plausible number.
  EXPECT_TRUE(std::isnan(to_si(Conversion::knots, NAN)));
}

}  // namespace
}  // namespace kv3::signalk
