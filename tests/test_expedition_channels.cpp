// The channel catalogue: constants, conversions, lookups and whole-catalogue replacement.
#include "core/expedition_channels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace kv3;

// A duration in days, as a fraction where needed, and the text expected for it.
struct TimeCase {
  double days;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TimeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.days << " -> " << c.expected; }

class FormatTime : public ::testing::TestWithParam<TimeCase> {};

// The largest unit that is not zero picks the pair: days and hours, hours and minutes, or minutes
// and seconds. So 2.75 days gives "2d18" and 0.125 days gives "3h00"; whatever is smaller than the
// second unit is lost.
TEST_P(FormatTime, WritesTheTwoLargestUnits) {
  EXPECT_EQ(format_time(GetParam().days), GetParam().expected);
}

// Several values sit just beside a unit boundary. 0.9999999 days is about 86399.99 s and must stay
// "23h59" instead of rounding up to "1d00". The sign is kept even when both parts are zero, as in
// "-0m00", but negative zero itself gets none.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTime,
    ::testing::Values(
        TimeCase{1.0, "1d00"}, TimeCase{1.5, "1d12"}, TimeCase{2.75, "2d18"},
        TimeCase{0.125, "3h00"}, TimeCase{0.041666666666666664, "1h00"},
        TimeCase{0.04166666666666666, "59m59"}, TimeCase{0.0006944444444444445, "1m00"},
        TimeCase{0.0, "0m00"}, TimeCase{-0.0, "0m00"}, TimeCase{-0.01, "-14m23"},
        TimeCase{-0.000000001, "-0m00"}, TimeCase{100.25, "100d06"},
        TimeCase{1.0 / 86400 * 7, "0m07"}, TimeCase{(12 * 60 + 30) / 86400.0, "12m30"},
        TimeCase{(3 * 3600 + 5 * 60 + 30) / 86400.0, "3h05"},
        // 11100 / 86400 * 86400 comes back a hair under 11100 s: parts are cut, not rounded.
        TimeCase{(3 * 3600 + 5 * 60) / 86400.0, "3h04"}, TimeCase{1.0 + 2 / 24.0, "1d02"},
        TimeCase{-1.5, "-1d12"}, TimeCase{0.9999999, "23h59"},
        TimeCase{36500.0, "36500d00"}));

// The three values have no whole number of seconds, so the result is nullopt and not some text
// that a caller might display.
TEST(FormatTime, ReportsFailureForValuesThatAreNotFinite) {
  EXPECT_EQ(format_time(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(format_time(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(format_time(-std::numeric_limits<double>::infinity()), std::nullopt);
}

// A duration whose seconds count does not fit a signed 64-bit integer is handled like one
// that is not finite (1e305 days once came out as "-2147483648md(").
TEST(FormatTime, ValuesWhoseSecondsDoNotFitA64BitCountAreNotDurations) {
  // 2^63 s is 106751991167300.64 days.
  EXPECT_EQ(format_time(106751991167300.0), "106751991167300d00");
  // The limit holds on both sides of zero: 300 at the end still fits and 301 does not, since the
  // border lies at 300.64.
  EXPECT_EQ(format_time(-106751991167300.0), "-106751991167300d00");
  for (const double days : {106751991167301.0, -106751991167301.0, 1e15, 1e305, -1e305, 1e308,
                            -1e308, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest()}) {
    EXPECT_EQ(format_time(days), std::nullopt) << days;
  }
  // The smallest positive double is the opposite extreme: it is finite and fits, so it is a
  // duration of zero seconds without a sign.
  EXPECT_EQ(format_time(std::numeric_limits<double>::denorm_min()), "0m00");
}

// Each range is tested at both ends and one step outside: 172 to 203 for user channels, 117 to 126
// for alt channels. Depth channels are separate numbers, not a range, so 17 belongs and 18 does
// not.
TEST(ChannelRanges, UserAndAltChannelsAreClosedRanges) {
  EXPECT_FALSE(is_user_channel(171));
  EXPECT_TRUE(is_user_channel(172));
  EXPECT_TRUE(is_user_channel(203));
  EXPECT_FALSE(is_user_channel(204));
  EXPECT_FALSE(is_alt_channel(116));
  EXPECT_TRUE(is_alt_channel(117));
  EXPECT_TRUE(is_alt_channel(126));
  EXPECT_FALSE(is_alt_channel(127));
  EXPECT_TRUE(is_depth_channel(17));
  EXPECT_TRUE(is_depth_channel(351));
  EXPECT_FALSE(is_depth_channel(18));
}

// 0.01 nautical miles is 18.52 m, and divided by a 15 m boat that gives 1.234666 lengths. A length
// that is zero, negative or NaN cannot divide, so the distance comes back in metres. NaN has its
// own line because a plain "length <= 0" test would let it through.
TEST(Conversions, NauticalMilesToMetresAndBoatLengths) {
  EXPECT_DOUBLE_EQ(nm_to_metres(1.0), 1852.0);
  EXPECT_NEAR(nm_to_boatlengths(0.01, 15.0), 1.234666, 1e-6);
  EXPECT_DOUBLE_EQ(nm_to_boatlengths(1.0, 0.0), 1852.0);
  EXPECT_DOUBLE_EQ(nm_to_boatlengths(1.0, -3.0), 1852.0);
  EXPECT_DOUBLE_EQ(nm_to_boatlengths(1.0, std::nan("")), 1852.0);
}

// Other codes, and an empty one, give nullopt, so a caller can tell "no colour" from a colour
// name.
TEST(ColorCodes, OnlyRedGreenAndYellowStoreAColour) {
  EXPECT_EQ(color_for_code("R"), "red");
  EXPECT_EQ(color_for_code("G"), "green");
  EXPECT_EQ(color_for_code("Y"), "yellow");
  EXPECT_EQ(color_for_code("W"), std::nullopt);
  EXPECT_EQ(color_for_code("B"), std::nullopt);
  EXPECT_EQ(color_for_code(""), std::nullopt);
}

// The tests below rely on what is absent here as much as on what is present: channel 17 has a name
// but no colour, 93 has no default precision, and 2, 180, 181, 999 and 4242 have no entry.
CatalogueContent sample_content() {
  CatalogueContent c;
  c.names = {{1, "BSP"}, {5, "TWD"}, {17, "Depth (m)"}, {93, "MagVar"}, {175, "User 4"},
             {140, "Time to Burn"}, {48, "Dist to Line m"}};
  c.colors = {{1, "green"}, {93, "yellow"}};
  c.time_channels = {140};
  c.metres_channels = {48};
  c.bearing_channels = {5};
  c.default_precision = {{1, 2}, {5, 0}};
  return c;
}

// GoogleTest builds a new fixture for each test, so renames and replacements made in one do not
// reach the next.
class Catalogue : public ::testing::Test {
 protected:
  ChannelCatalogue catalogue_{sample_content()};
};

// Spaces around the number, a plus sign and leading zeros are accepted. A field that is not a
// whole number, or has no name, comes back exactly as given: " 999 " keeps its spaces, and "9e1"
// is not read as 90.
TEST_F(Catalogue, ChannelNameReadsTheFieldAsAWholeNumber) {
  EXPECT_EQ(catalogue_.get_channel_name("93"), "MagVar");
  EXPECT_EQ(catalogue_.get_channel_name(" 93 "), "MagVar");
  EXPECT_EQ(catalogue_.get_channel_name("+93"), "MagVar");
  EXPECT_EQ(catalogue_.get_channel_name("093"), "MagVar");
  EXPECT_EQ(catalogue_.get_channel_name("A"), "A");
  EXPECT_EQ(catalogue_.get_channel_name("93.0"), "93.0");
  EXPECT_EQ(catalogue_.get_channel_name("999"), "999");
  EXPECT_EQ(catalogue_.get_channel_name(" 999 "), " 999 ");
  EXPECT_EQ(catalogue_.get_channel_name(""), "");
  EXPECT_EQ(catalogue_.get_channel_name("9e1"), "9e1");
}

// A precision of 0 for channel 5 is a real setting and must stay distinct from the nullopt of
// channel 93, which has none.
TEST_F(Catalogue, KindsPrecisionAndDirectLookups) {
  EXPECT_TRUE(catalogue_.is_time_channel(140));
  EXPECT_FALSE(catalogue_.is_time_channel(1));
  EXPECT_TRUE(catalogue_.is_metres_channel(48));
  EXPECT_FALSE(catalogue_.is_metres_channel(140));
  EXPECT_TRUE(catalogue_.is_bearing_channel(5));
  EXPECT_FALSE(catalogue_.is_bearing_channel(1));
  EXPECT_EQ(catalogue_.get_default_precision(1), 2);
  EXPECT_EQ(catalogue_.get_default_precision(5), 0);
  EXPECT_EQ(catalogue_.get_default_precision(93), std::nullopt);
  EXPECT_EQ(catalogue_.lookup_channel_name(17), "Depth (m)");
  EXPECT_EQ(catalogue_.lookup_channel_name(2), std::nullopt);
  EXPECT_EQ(catalogue_.lookup_channel_color(93), "yellow");
  EXPECT_EQ(catalogue_.lookup_channel_color(17), std::nullopt);
}

// One call returns name, colour, precision and kinds together. An unknown number is no error; it
// gives a ChannelInfo whose optional fields are empty.
TEST_F(Catalogue, LookupChannelGathersEverythingInOneStep) {
  const ChannelInfo bsp = catalogue_.lookup_channel(1);
  EXPECT_EQ(bsp.name, "BSP");
  EXPECT_EQ(bsp.color, "green");
  EXPECT_EQ(bsp.default_precision, 2);
  EXPECT_FALSE(bsp.is_time || bsp.is_metres || bsp.is_bearing);
  EXPECT_TRUE(catalogue_.lookup_channel(140).is_time);
  EXPECT_TRUE(catalogue_.lookup_channel(48).is_metres);
  EXPECT_TRUE(catalogue_.lookup_channel(5).is_bearing);
  const ChannelInfo unknown = catalogue_.lookup_channel(4242);
  EXPECT_EQ(unknown.name, std::nullopt);
  EXPECT_EQ(unknown.color, std::nullopt);
  EXPECT_EQ(unknown.default_precision, std::nullopt);
}

// A name that was set lives only in the current content, so replace puts "User 4" back for 175 and
// leaves 180 without a name.
TEST_F(Catalogue, UserNameLastsUntilTheNextReload) {
  catalogue_.set_channel_name(175, "Target BSP");
  EXPECT_EQ(catalogue_.get_channel_name("175"), "Target BSP");
  catalogue_.set_channel_name(180, "New One");  // a number without an entry
  EXPECT_EQ(catalogue_.get_channel_name("180"), "New One");
  EXPECT_EQ(catalogue_.get_channel_name("93"), "MagVar");  // the rest is untouched
  catalogue_.replace(sample_content());
  EXPECT_EQ(catalogue_.get_channel_name("175"), "User 4");
  EXPECT_EQ(catalogue_.get_channel_name("180"), "180");
}

// Names from the wire once made the catalogue grow without end. A number that has a name
// may always be renamed; a new one is refused once MAX_CHANNELS names are held.
TEST_F(Catalogue, TakesNewNamesFromTheWireUpToItsLimitOnly) {
  CatalogueContent almost_full = sample_content();
  // Filling stops one short of the limit, so exactly one place is left and channel 180 takes it
  // below. Numbers start at 10000 to stay clear of the sample's and of 180 and 181, which must be
  // new when they are set.
  for (ChannelNumber n = 10000; almost_full.names.size() < MAX_CHANNELS - 1; ++n) {
    almost_full.names[n] = "Ch" + std::to_string(n);
  }
  catalogue_.replace(almost_full);
  EXPECT_TRUE(catalogue_.set_channel_name(180, "Last one"));
  EXPECT_FALSE(catalogue_.set_channel_name(181, "One too many"));
  EXPECT_FALSE(catalogue_.set_channel_name(-5, "Nor this"));
  EXPECT_EQ(catalogue_.get_channel_name("181"), "181");
  // The refused names must leave no entry behind, so the count is exactly the limit.
  EXPECT_EQ(catalogue_.snapshot().names.size(), MAX_CHANNELS);
  EXPECT_TRUE(catalogue_.set_channel_name(175, "Renamed"));  // held already: renaming is free
  EXPECT_EQ(catalogue_.get_channel_name("175"), "Renamed");
  EXPECT_TRUE(catalogue_.set_channel_name(180, "Renamed too"));
  catalogue_.replace(sample_content());  // a reload makes room again
  EXPECT_TRUE(catalogue_.set_channel_name(181, "Now it fits"));
}

// Replacing does not merge: a table that is empty in the new content ends up empty in the
// catalogue too.
TEST_F(Catalogue, ReplaceEmptiesWhatTheNewContentLacks) {
  CatalogueContent small;
  small.names = {{2, "Other"}};
  catalogue_.replace(small);
  EXPECT_EQ(catalogue_.get_channel_name("93"), "93");
  EXPECT_FALSE(catalogue_.is_time_channel(140));
  EXPECT_EQ(catalogue_.lookup_channel_color(1), std::nullopt);
  const CatalogueContent seen = catalogue_.snapshot();
  EXPECT_EQ(seen.names.size(), 1u);
  EXPECT_TRUE(seen.colors.empty());
}

// Two generations that differ in every table: a reader must always see one of them whole.
CatalogueContent generation(int g) {
  // Channel 1 differs between generations in name, colour, kind and precision, so a mix of any two
  // tables shows up in a single lookup. Channel 50 has a name in both, so at no moment may it be
  // missing.
  CatalogueContent c;
  for (ChannelNumber ch = 1; ch <= 50; ++ch) c.names[ch] = "gen" + std::to_string(g);
  c.colors[1] = g == 0 ? "red" : "green";
  if (g == 0) c.time_channels = {1}; else c.metres_channels = {1};
  c.default_precision[1] = g;
  return c;
}

// One thread reads while another renames and this one replaces the content 300 times. The reader
// counts mismatches in an atomic and the check comes after the joins.
TEST(CatalogueConcurrency, ReadersSeeTheWholeOldOrTheWholeNewCatalogue) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  ChannelCatalogue catalogue{generation(0)};
  std::thread reader([&] {
    while (!stop) {
      // All fields must come from one call. Separate lookups could fall on either side of a
      // replace and differ without any fault in the catalogue.
      const ChannelInfo info = catalogue.lookup_channel(1);
      const bool old_one = info.name == "gen0" && info.color == "red" && info.is_time &&
                           !info.is_metres && info.default_precision == 0;
      const bool new_one = info.name == "gen1" && info.color == "green" && !info.is_time &&
                           info.is_metres && info.default_precision == 1;
      if (!old_one && !new_one) ++torn;
      if (!catalogue.lookup_channel_name(50)) ++torn;  // never an emptied name table
    }
  });
  // Channel 200 is in neither generation, so these writes compete with replace without changing
  // what the reader compares.
  std::thread namer([&] {
    for (int i = 0; i < 300; ++i) catalogue.set_channel_name(200, "User " + std::to_string(i));
  });
  for (int i = 0; i < 300; ++i) catalogue.replace(generation(i % 2));
  namer.join();
  // Set only after both writers are done, so that the reader covers their whole run, and before
  // joining the reader, which would otherwise loop forever.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
