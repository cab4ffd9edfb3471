// The channel catalogue: constants, colour codes, lookups and whole-catalogue replacement.
#include "catalogue/expedition_channels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace kv3;

// Each range is checked at both bounds and just outside them, so an off-by-one fails: 172 to 203
// are user channels, 117 to 126 alt channels. Depth channels are no single range, as 17 and 351
// count but 18 between them does not.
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

// A code without a stored colour gives nullopt, not an empty string or a default; W, B and the
// empty code all end there.
TEST(ColorCodes, OnlyRedGreenAndYellowStoreAColour) {
  EXPECT_EQ(color_for_code("R"), "red");
  EXPECT_EQ(color_for_code("G"), "green");
  EXPECT_EQ(color_for_code("Y"), "yellow");
  EXPECT_EQ(color_for_code("W"), std::nullopt);
  EXPECT_EQ(color_for_code("B"), std::nullopt);
  EXPECT_EQ(color_for_code(""), std::nullopt);
}

// The entries overlap only in part, so that one table cannot stand in for another: 1 has a name,
// colour and precision but no kind, 93 has a colour but no precision, 17 has just a name. Numbers
// 2, 180, 181, 999 and 4242 are left out, because the tests use them as channels without an entry.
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

// GoogleTest builds a new fixture for each test, so names set or content replaced in one test do
// not reach the next.
class Catalogue : public ::testing::Test {
 protected:
  ChannelCatalogue catalogue_{sample_content()};
};

// Spaces around the number, a plus sign and leading zeros are accepted: "093" finds 93. A field
// that is no whole number, or has no name, comes back exactly as given, so " 999 " keeps its
// spaces and "9e1" is not read as 90.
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

// A stored precision of 0 must stay distinct from no precision: channel 5 gives 0, channel 93
// gives nullopt.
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

// The combined lookup has to agree with the single ones for the same content. An unknown number is
// no error: it gives a ChannelInfo whose optional fields are all empty.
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

// A name that was set lives in the current content only. After the reload 175 is back to the
// sample's "User 4", while 180 has no entry again and reads as its own number.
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
  // Numbers from 10000 up cannot collide with the sample's, so each pass adds one name. The loop
  // stops one short of the limit, which leaves room for exactly one new name.
  for (ChannelNumber n = 10000; almost_full.names.size() < MAX_CHANNELS - 1; ++n) {
    almost_full.names[n] = "Ch" + std::to_string(n);
  }
  catalogue_.replace(almost_full);
  // This takes the last free place; 181 and -5 are new numbers too and find the table full.
  EXPECT_TRUE(catalogue_.set_channel_name(180, "Last one"));
  EXPECT_FALSE(catalogue_.set_channel_name(181, "One too many"));
  EXPECT_FALSE(catalogue_.set_channel_name(-5, "Nor this"));
  // A refused name must leave nothing behind: the lookup falls back to the number and the count
  // stays at the limit.
  EXPECT_EQ(catalogue_.get_channel_name("181"), "181");
  EXPECT_EQ(catalogue_.snapshot().names.size(), MAX_CHANNELS);
  EXPECT_TRUE(catalogue_.set_channel_name(175, "Renamed"));  // held already: renaming is free
  EXPECT_EQ(catalogue_.get_channel_name("175"), "Renamed");
  EXPECT_TRUE(catalogue_.set_channel_name(180, "Renamed too"));
  catalogue_.replace(sample_content());  // a reload makes room again
  EXPECT_TRUE(catalogue_.set_channel_name(181, "Now it fits"));
}

// Replacing is a swap and not a merge: names, colours and kinds that the new content lacks are
// gone afterwards.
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
  CatalogueContent c;
  for (ChannelNumber ch = 1; ch <= 50; ++ch) c.names[ch] = "gen" + std::to_string(g);
  c.colors[1] = g == 0 ? "red" : "green";
  // The kind moves from one table to the other, so a mix of both generations shows up as both
  // flags set or neither.
  if (g == 0) c.time_channels = {1}; else c.metres_channels = {1};
  c.default_precision[1] = g;
  return c;
}

// One reader runs against two writers, this thread replacing the content and another setting a
// name. A mixed result, such as "gen0" with green, matches neither generation and is counted as
// torn.
TEST(CatalogueConcurrency, ReadersSeeTheWholeOldOrTheWholeNewCatalogue) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  ChannelCatalogue catalogue{generation(0)};
  std::thread reader([&] {
    while (!stop) {
      const ChannelInfo info = catalogue.lookup_channel(1);
      const bool old_one = info.name == "gen0" && info.color == "red" && info.is_time &&
                           !info.is_metres && info.default_precision == 0;
      const bool new_one = info.name == "gen1" && info.color == "green" && !info.is_time &&
                           info.is_metres && info.default_precision == 1;
      if (!old_one && !new_one) ++torn;
      // Channel 50 has a name in both generations, so a missing one would mean the table was seen
      // while being refilled.
      if (!catalogue.lookup_channel_name(50)) ++torn;  // never an emptied name table
    }
  });
  std::thread namer([&] {
    // Channel 200 lies outside the 1 to 50 of both generations, so this writer competes with the
    // replacements without changing what the reader compares.
    for (int i = 0; i < 300; ++i) catalogue.set_channel_name(200, "User " + std::to_string(i));
  });
  for (int i = 0; i < 300; ++i) catalogue.replace(generation(i % 2));
  namer.join();
  // The reader is stopped only after both writers are done, so it runs alongside them to the end,
  // and it is joined before the count is read.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
