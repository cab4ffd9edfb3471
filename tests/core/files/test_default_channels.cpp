// The default channel table that ships with the program: the rows the rest of the program
// relies on, the names the watch asks for, sound kinds, and that it loads and shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/channels_file.h"
#include "files/paths.h"
#include "protocol/expedition_protocol.h"
#include "store/data_store.h"
#include "support/temp_dir.h"
#include "text/number_parse.h"

namespace fs = std::filesystem;
using kv3::ChannelDefinition;
using kv3::ChannelNumber;
using kv3::test::read_text_file;
using kv3::test::TempDir;

namespace {

// Loads the shipped table on a fresh machine (the first-run copy) and reads it back the
// way the channel editor does.
class DefaultTable : public ::testing::Test {
 protected:
  // The order matters: reload_channels puts the first copy of the table into the empty folder, and
  // load_channels_from_xml then reads that file. The snapshot shows what the program uses, the
  // rows what the editor shows.
  void SetUp() override {
    kv3::reload_channels(dir_.path(), loaded_);
    catalogue_ = loaded_.snapshot();
    auto result = kv3::load_channels_from_xml(dir_.path());
    // Stops before the vector is taken out of a result that holds an error, and a failed assertion
    // in SetUp also keeps the test body from running. The message part is evaluated only on
    // failure, when the result does hold a FileError.
    ASSERT_TRUE(std::holds_alternative<std::vector<ChannelDefinition>>(result))
        << std::get<kv3::FileError>(result).message;
    rows_ = std::get<std::vector<ChannelDefinition>>(result);
  }
  // Returns the first row with this number, or null if there is none, so callers assert before
  // they dereference. The pointer leads into rows_ and is good only while that vector is
  // unchanged.
  const ChannelDefinition* row(ChannelNumber id) const {
    for (const auto& r : rows_) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  // Drops the channel numbers and keeps the names, for checks that care only whether a name exists
  // at all.
  std::set<std::string> catalogue_names() const {
    std::set<std::string> names;
    for (const auto& [id, name] : catalogue_.names) names.insert(name);
    return names;
  }

  TempDir dir_;
  kv3::ChannelCatalogue loaded_;
  kv3::CatalogueContent catalogue_;
  std::vector<ChannelDefinition> rows_;
};

}  // namespace

TEST_F(DefaultTable, HoldsTheRowsTheProgramReliesOn) {
  // Must stop the test when the row is missing, because the next line dereferences the pointer.
  ASSERT_NE(row(17), nullptr);
  EXPECT_EQ(row(17)->name, "Depth (m)");
  ASSERT_NE(row(351), nullptr);
  EXPECT_NE(row(351)->name.find("(m)"), std::string::npos);
  EXPECT_NE(row(93), nullptr) << "magnetic variation";
  // Both ends of the range are included, and so are those of the user channels below. A gap
  // anywhere in either range fails with its number.
  for (ChannelNumber alt = kv3::ALT_CHANNEL_START; alt <= kv3::ALT_CHANNEL_END; ++alt) {
    ASSERT_NE(row(alt), nullptr) << alt;
    EXPECT_FALSE(row(alt)->name.empty()) << alt;
  }
  for (ChannelNumber user = kv3::USER_CHANNEL_START; user <= kv3::USER_CHANNEL_END; ++user) {
    ASSERT_NE(row(user), nullptr) << user;
    // The user names count from zero: the first channel of the range is User 0.
    EXPECT_EQ(row(user)->name, "User " + std::to_string(user - kv3::USER_CHANNEL_START));
  }
}

TEST_F(DefaultTable, HasTheNamesTheWatchAsksFor) {
  const std::set<std::string> names = catalogue_names();
  for (const char* name : {"BSP", "TWS", "TWA", "AWA", "AWS", "TWD", "HDG", "COG", "SOG", "VMG",
                           "TmToGun", "TmToLn", "Burn", "DistToLn m", "BelowLn m",
                           "GunBlwLn m", "Depth (m)"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
  // Ties these names to fixed numbers, since a name that exists but belongs to another channel
  // would pass the loop above. If a number is missing, at throws and the test fails.
  EXPECT_EQ(catalogue_.names.at(1), "BSP");
  EXPECT_EQ(catalogue_.names.at(5), "TWS");
  EXPECT_EQ(catalogue_.names.at(4), "TWA");
  EXPECT_EQ(catalogue_.names.at(206), "Burn") << "the store colours Burn by its name";
}

TEST_F(DefaultTable, GivesTheStartAndDirectionChannelsTheirKinds) {
  for (ChannelNumber id : {85, 204, 205, 206}) EXPECT_TRUE(catalogue_.time_channels.count(id)) << id;
  for (ChannelNumber id : {84, 86, 207, 208}) EXPECT_TRUE(catalogue_.metres_channels.count(id)) << id;
  // These are compass directions. Channels 2 and 4 below are angles with a sign instead, and a
  // later test shows channel 4 as -143, so they must not be marked as bearings.
  for (ChannelNumber id : {6, 11, 13, 50, 147, 148}) {
    EXPECT_TRUE(catalogue_.bearing_channels.count(id)) << id;
  }
  for (ChannelNumber id : {2, 4}) EXPECT_FALSE(catalogue_.bearing_channels.count(id)) << "signed angles";
  EXPECT_FALSE(catalogue_.time_channels.count(146)) << "GPS time is a date, not a duration";
}

TEST_F(DefaultTable, RowsAreUniqueAndWellFormed) {
  std::set<ChannelNumber> ids;
  std::set<std::string> names;
  for (const auto& r : rows_) {
    EXPECT_GT(r.id, 0) << "a row with id 0 would be hidden in the editor";
    // insert reports false in second when the value was already there, which finds a duplicate and
    // records the new value in one step. The names are checked in the same way, because the store
    // is asked for channels by name.
    EXPECT_TRUE(ids.insert(r.id).second) << "duplicate id " << r.id;
    EXPECT_TRUE(names.insert(r.name).second) << "duplicate name " << r.name;
    EXPECT_FALSE(r.name.empty()) << r.id;
    EXPECT_EQ(r.name, std::string(kv3::trim_blanks(r.name))) << r.id;
    EXPECT_TRUE(r.colour == "-" || r.colour == "R" || r.colour == "G" || r.colour == "Y") << r.id;
    EXPECT_TRUE(r.precision == "-" || r.precision == "0" || r.precision == "1" ||
                r.precision == "2")
        << r.id;
    // Each flag counts as 0 or 1, so a sum of 2 or more means a row claims two kinds at once. Zero
    // is allowed for an ordinary number.
    EXPECT_LE(static_cast<int>(r.nm_m) + static_cast<int>(r.time) + static_cast<int>(r.bearing), 1)
        << "one kind at most: " << r.id;
    // Names the store makes for derived records must not be taken by a channel.
    EXPECT_EQ(r.name.find("(ft)"), std::string::npos) << r.id;
    EXPECT_FALSE(r.name.size() > 3 && r.name.ends_with(" BL")) << r.id;
    EXPECT_FALSE(r.name == "Sail" || r.name == "SailMark" || r.name == "SailNext") << r.id;
  }
  // names has one entry per number, so equal sizes mean that the loader dropped no row. This
  // relies on the numbers being unique, as checked in the loop.
  EXPECT_EQ(catalogue_.names.size(), rows_.size()) << "every row loads";
  for (ChannelNumber skipped : kv3::IGNORED_NUMERIC_CHANNELS) EXPECT_EQ(row(skipped), nullptr);
}

TEST_F(DefaultTable, ListsTheMostUsedChannelsFirst) {
  // Guards the three index accesses that follow.
  ASSERT_GE(rows_.size(), 3u);
  EXPECT_EQ(rows_[0].name, "BSP");
  EXPECT_EQ(rows_[1].name, "TWS");
  EXPECT_EQ(rows_[2].name, "TWA");
}

TEST_F(DefaultTable, IsAlreadyInTheEditorsNormalForm) {
  const std::string shipped = read_text_file(kv3::get_resource_path("kv3_bridge/channels.xml"));
  // The line feed directly after the tag also requires the shipped file to use plain line feeds.
  // With CR LF this text would not be found.
  EXPECT_NE(shipped.find("\n<channels>\n"), std::string::npos) << "root written exactly";
  const auto header = kv3::read_header_comment(dir_.path());
  ASSERT_TRUE(std::holds_alternative<std::string>(header));
  // Rebuilds the whole file from its header comment and the parsed rows and compares it with the
  // shipped bytes. Any spacing, attribute order or comment that the writer would not reproduce
  // fails here.
  EXPECT_EQ(kv3::channels_xml_text(std::get<std::string>(header), rows_),
            kv3::with_platform_line_ends(shipped))
      << "a save without edits changes nothing but line ends";
}

TEST_F(DefaultTable, ShowsASentenceTheWayASailorReadsIt) {
  // Both objects are given the same catalogue, and the interpreter writes into this store. The
  // packet below is a list of channel number and value pairs, so 1,7.209 sets channel 1.
  kv3::ExpeditionDataStore store{loaded_};
  kv3::ExpeditionInterpreter interpreter{loaded_, store};
  // 5 minutes to the gun, 0.01 nm to the line.
  interpreter.parse_expedition_packet(
      "#0,1,7.209,5,10.92,4,-142.9,2,-104.8,13,144.8,17,9.14,93,-2.5,204,0.003472222222222222,"
      "84,0.01,206,-0.000116");
  // Gives a readable placeholder for a channel that is not in the store, so that a missing record
  // fails as a comparison instead of dereferencing nothing.
  auto shown = [&](const std::string& name) {
    const auto record = store.get_channel(name);
    return record ? record->display_value : "<none>";
  };
  EXPECT_EQ(shown("BSP"), "7.21");
  EXPECT_EQ(shown("TWS"), "10.9");
  EXPECT_EQ(shown("TWA"), "-143");
  EXPECT_EQ(shown("AWA"), "-105");
  EXPECT_EQ(shown("HDG"), "145");
  EXPECT_EQ(shown("Depth (m)"), "9.1");
  EXPECT_EQ(shown("MagVar"), "-2.5");
  // Times arrive in days: 0.003472222 times 1440 is 5 minutes. For Burn, -0.000116 times 86400 is
  // about -10 seconds, and the sign is kept although the minutes are zero.
  EXPECT_EQ(shown("TmToGun"), "5m00");
  // The value arrives in nautical miles: 0.01 times 1852 is 18.52 metres, shown without decimals
  // as 19.
  EXPECT_EQ(shown("DistToLn m"), "19");
  EXPECT_EQ(shown("Burn"), "-0m10");
  EXPECT_EQ(store.get_channel("BSP")->color, "green");
  EXPECT_EQ(store.get_channel("TmToGun")->color, "red");
  EXPECT_EQ(store.get_channel("Burn")->color, "green");
}
